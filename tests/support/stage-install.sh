# Staged installs of a build directory for the tests, sourced by their scripts.
#
# stage_install CMAKE BUILD_DIR ROOT [cmake --install options...]:
# `cmake --install BUILD_DIR` below ROOT (DESTDIR), as a packager stages one.
# A staged install lists its files in BUILD_DIR/staged_install_manifest.txt
# and the directories it made in BUILD_DIR/staged_install_directories.txt,
# each path below ROOT: BUILD_DIR/install_manifest.txt and
# install_directories.txt stay the lists of the user's own `cmake --install`,
# which the uninstall reads (docs/service.md). Tests that stage installs of
# one build directory hold the ctest resource lock cosapi_staged_install, so
# that the list a test reads is its own install's.
stage_install() {
    stage_cmake=$1
    stage_build=$2
    stage_root=$3
    shift 3
    DESTDIR=$stage_root "$stage_cmake" --install "$stage_build" "$@"
}
