# Builds and checks programs of an outside project against an installed qtx
# (a `cmake --install` tree or unpacked Debian packages): the README's example
# as written there, with CMake (shared and static) and with pkg-config.
# Needs cli_checks.sh sourced first; $work a scratch folder and $SOURCE_DIR the
# checkout, both set by the script that sources this.
# shellcheck disable=SC2154

# readme_block LANGUAGE: the first such block after the outside project marker.
readme_block() {
    awk -v lang="$1" '/^<!-- outside project example -->$/ {on = 1; next}
        on && $0 == "```" lang {grab = 1; next} grab && /^```$/ {exit} grab {print}' "$SOURCE_DIR/README.md"
}

# build_outside DIR PREFIX [cmake options]: configures and builds the project in
# DIR against PREFIX (the tail of the logs on failure).
build_outside() {
    local dir="$1" prefix="$2"
    shift 2
    cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/configure.log" 2>&1 &&
        cmake --build "$dir/build" >"$work/build.log" 2>&1 && return 0
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -n 30
    return 1
}

# check_outside_projects PREFIX LIBDIR QTX2MAT RECORDING: the README example
# built three ways exports the MAT-file that qtx2mat writes, byte for byte,
# and prints the recording's frame count and channel means as qtxdump reads
# them (qtxdump beside QTX2MAT).  Programs find libqtx.so.1 through
# LD_LIBRARY_PATH=LIBDIR; the static build needs no libqtx at run time.
check_outside_projects() {
    local prefix="$1" libdir="$2" qtx2mat="$3" recording="$4"
    local bindir name ext
    bindir=$(dirname "$qtx2mat")
    name=$(basename "$recording")
    ext=${name##*.}
    mkdir -p "$work/outside" "$work/ref"
    readme_block cmake >"$work/outside/CMakeLists.txt"
    readme_block cpp >"$work/outside/channels.cpp"
    [ -s "$work/outside/CMakeLists.txt" ] && [ -s "$work/outside/channels.cpp" ] \
        || { fail "README: no CMake and C++ example after the outside project marker"; return; }
    sed 's/qtx::qtx)/qtx::qtx_static)/' "$work/outside/CMakeLists.txt" >"$work/outside/static.cmake"

    # What qtx2mat writes and qtxdump reads for the same recording.
    cp "$recording" "$work/ref/" && chmod u+w "$work/ref/$name"
    LD_LIBRARY_PATH="$libdir" "$qtx2mat" -q "$work/ref/$name" || { fail "qtx2mat $name failed"; return; }
    local expected_mat="$work/ref/${name%.*}.MAT"
    local expected
    expected=$(LD_LIBRARY_PATH="$libdir" "$bindir/qtxdump" --samples "$recording" | awk -F, '
        NR > 1 { for (c = 2; c <= NF; ++c) sum[c] += $c; n++ }
        END { for (c = 2; c in sum; ++c) printf "%.4f\n", sum[c] / n }')
    [ -n "$expected" ] || { fail "qtxdump --samples $name printed nothing"; return; }

    local kind program
    for kind in cmake static pkg-config; do
        program="$work/outside-$kind"
        rm -rf "$work/outside/build"
        case $kind in
            cmake) build_outside "$work/outside" "$prefix" && cp "$work/outside/build/channels" "$program" ;;
            static)
                cp "$work/outside/CMakeLists.txt" "$work/outside/shared.cmake"
                cp "$work/outside/static.cmake" "$work/outside/CMakeLists.txt"
                build_outside "$work/outside" "$prefix" && cp "$work/outside/build/channels" "$program"
                cp "$work/outside/shared.cmake" "$work/outside/CMakeLists.txt" ;;
            pkg-config)
                command -v pkg-config >/dev/null 2>&1 || continue
                # shellcheck disable=SC2046  # the flags are meant to split
                (cd "$work/outside" && c++ -std=c++20 channels.cpp -o "$program" \
                    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qtx)) >"$work/build.log" 2>&1 \
                    || tail -n 20 "$work/build.log" ;;
        esac
        [ -x "$program" ] || { fail "the README example does not build with $kind against the install"; continue; }
        if [ "$kind" == static ]; then
            ldd "$program" | grep -q libqtx && fail "the static build still needs libqtx at run time"
        else
            ldd "$program" | grep -q 'libqtx\.so\.1' || fail "the $kind build does not use libqtx.so.1"
        fi
        rm -rf "$work/run" && mkdir -p "$work/run" && cp "$recording" "$work/run/$name" && chmod u+w "$work/run/$name"
        run_program env LD_LIBRARY_PATH="$libdir" "$program" "$work/run/$name"
        local means
        means=$(sed -n 's/.* mean //p' "$work/out")
        [ "$status" -eq 0 ] && [ "$means" == "$expected" ] \
            || fail "$kind build: exit $status [$out] [$err], means expected [$expected]"
        grep -qF "$work/run/${name%.*}.MAT: exported" "$work/out" || fail "$kind build: no export line in [$out]"
        cmp -s "$work/run/${name%.*}.MAT" "$expected_mat" || fail "$kind build: its MAT-file differs from qtx2mat's ($ext)"
    done
}
