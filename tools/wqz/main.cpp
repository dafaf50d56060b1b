/*
 * Hands the arguments to the shared subcommand runner under the name "wqz".
 */
#include "tools/common/subcommands.hpp"

int main(int argc, char** argv) {
    return tools_common::run_subcommand("wqz", argc, argv);
}
