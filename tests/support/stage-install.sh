# Staged installs of a build directory for the tests, sourced by their scripts.
#
# stage_install CMAKE BUILD_DIR ROOT [cmake --install options...]:
# `cmake --install BUILD_DIR` below ROOT (DESTDIR). It installs every file
# (all of them are in the component "Unspecified"), but lists them in
# BUILD_DIR/install_manifest_Unspecified.txt, and the directories it made in
# BUILD_DIR/install_directories_Unspecified.txt: BUILD_DIR/install_manifest.txt
# and install_directories.txt stay the lists of the user's own `cmake
# --install`, which the uninstall reads (docs/service.md). Tests that stage installs of one build directory
# hold the ctest resource lock cosapi_staged_install, so that the list a test
# reads is its own install's.
stage_install() {
    stage_cmake=$1
    stage_build=$2
    stage_root=$3
    shift 3
    DESTDIR=$stage_root "$stage_cmake" --install "$stage_build" --component Unspecified "$@"
}
