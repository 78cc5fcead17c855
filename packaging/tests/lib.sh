# Helpers of the packaging tests: a scratch folder, an install into it, and
# a run in which nothing but the installed tree is reachable.

fail() { echo "FAIL: $*" >&2; exit 1; }

# A scratch folder outside the source and build trees, removed on exit.
make_workdir() {
  work=$(mktemp -d /tmp/tav-packaging.XXXXXX)
  trap 'rm -rf "$work"' EXIT
}

# install_tree <build> <destdir> <prefix>: `make install` into a DESTDIR.
install_tree() {
  DESTDIR=$2 cmake --install "$1" --prefix "$3" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "cmake --install"; }
}

# run_hidden <build> <source> <command>...: runs the command in a mount
# namespace of its own in which the build and source trees are empty
# folders, with an environment that holds only PATH and HOME, so that
# nothing can reach them.
run_hidden() {
  local build=$1 source=$2
  shift 2
  mkdir -p "$work/empty" "$work/home"
  HOME_DIR="$work/home" unshare --mount --propagation private bash -c '
    mount --bind "$1" "$2" && mount --bind "$1" "$3" || exit 97
    shift 3
    exec env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" "$@"' \
    run_hidden "$work/empty" "$build" "$source" "$@"
}

# A free TCP port on the loopback interface.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}

# expect_output <what> <pattern> <text>: the text holds the pattern.
expect_output() {
  grep -qE -- "$2" <<<"$3" || { printf '%s\n' "$3"; fail "$1: no line matching '$2'"; }
}
