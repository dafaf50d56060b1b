// tarnic [CELL-FOLDER]: the globe map in a window.
// build_info.inc, made by the build for each program, names its number, commit and author key.
#include "build_info.inc"
#include "tarnic-app/startup.hpp"

int main(int argc, char** argv) {
    return tarnic_app::run_program(argc, argv,
                                   {TARNIC_BUILD_NUMBER, TARNIC_BUILD_COMMIT, TARNIC_BUILD_KEY});
}
