/*
 * Hands argc and argv to the shared subcommand runner under the name tarnic-headless.
 */
#include "tools/common/subcommands.hpp"

int main(int argc, char** argv) {
    return tools_common::run_subcommand("tarnic-headless", argc, argv);
}
