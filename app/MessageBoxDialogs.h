// The library's boxes as modal message boxes of the window.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

namespace qtx::gui {

// Where the window's boxes go: its modal message boxes, or whatever else a
// test puts in their place.  Texts may contain '\r' line breaks.
class IBoxes {
public:
    virtual ~IBoxes() = default;
    // An error box with an OK button.
    virtual void ErrorBox(const std::string& text) = 0;
    // A confirmation box with Yes and No buttons; true for Yes.
    virtual bool ConfirmBox(const std::string& text) = 0;
};

class TMessageBoxDialogs : public IBoxes {
public:
    explicit TMessageBoxDialogs(QWidget* parent) : parent_(parent) {}
    // An error box with an OK button.
    void ErrorBox(const std::string& text) override;
    // A question with Yes and No; closing the box counts as No.
    bool ConfirmBox(const std::string& text) override;

    // What the boxes are about (a file name), shown in their titles so that a
    // library text such as "Unexpected end of file." can be told apart in a
    // run over many files.  Empty: the plain titles.
    QString Subject;

    // "Error" or "<Subject> - Error" (and likewise for "Confirm").
    QString Title(const QString& kind) const;

private:
    QPointer<QWidget> parent_;
};

}  // namespace qtx::gui
