// tarnic [CELL-FOLDER]: the globe map in a window.
#include "tarnic-app/startup.hpp"

int main(int argc, char** argv) {
    return tarnic_app::run_program(argc, argv);
}
