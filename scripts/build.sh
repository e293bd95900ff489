# Sourced by the scripts that build: the compiler cache's settings, the configure step, and a
# build that mends a torn precompiled header. Expects $root and $build.

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Worktrees of one repository share cache hits when paths are taken relative to the tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# The build folder's path would otherwise enter every hash through the debug information.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# configure BUILD_DIR [cmake options...]
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# build_all BUILD_DIR [cmake --build options...]
# A precompiled header the cache kept torn (two builds once wrote it at the same time) crashes the
# compiler on every file that reads it, in every tree the cache serves. A build failed by such a
# crash is made once more with the headers made again past the cache, which replaces what it kept.
# A plain compile error fails at once: made again past the cache, it would only rebuild the tree.
build_all() {
    local dir=$1 log status crashed
    shift
    log=$(mktemp)
    cmake --build "$dir" -j "$(nproc)" "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    grep -q -E 'internal compiler error|PCH file|relocate PCH' "$log" && crashed=1 || crashed=0
    rm -f "$log"
    (( status != 0 && crashed )) || return "$status"
    echo "The compiler crashed; the build is made again with its precompiled headers made anew" >&2
    find "$dir" -name 'cmake_pch.hxx.[gp]ch' -delete
    CCACHE_RECACHE=1 cmake --build "$dir" -j "$(nproc)" "$@"
}
