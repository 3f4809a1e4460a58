// The exit codes of both programs, in one table: deployment tools and `start /wait`
// read them, so each keeps the meaning Windows installers give it.
#pragma once

#include <stdint.h>

enum ExitCode : uint32_t {
    EXIT_DONE = 0,                // installed, or removed
    EXIT_REFUSED = 1,             // the installer refused to start (damaged, unsupported, no rights)
    EXIT_NO_ADMIN = 5,            // ERROR_ACCESS_DENIED: the remover without administrator rights
    EXIT_USER_CANCEL = 1602,      // ERROR_INSTALL_USEREXIT: the remover was cancelled, nothing removed
    EXIT_FAILED = 1603,           // ERROR_INSTALL_FAILURE: failed, or a file of the package stayed
    EXIT_ALREADY_RUNNING = 1618,  // ERROR_INSTALL_ALREADY_RUNNING: a remover of the product runs already
    EXIT_BAD_DATA = 1620,         // ERROR_INSTALL_PACKAGE_INVALID: damaged or mismatched remover data
    EXIT_BAD_SWITCH = 1639,       // ERROR_INVALID_COMMAND_LINE: an unknown switch
};
