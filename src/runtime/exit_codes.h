// The exit codes of the installer and the remover, one table for both: deployment tools
// and `start /wait` read them, so each keeps the meaning Windows installers give it. A
// clicked install ends with EXIT_DONE, EXIT_REFUSED for a refusal before the wizard, or
// EXIT_FAILED after the failed page; an unattended run tells the causes apart.
#pragma once

#include <stdint.h>

enum ExitCode : uint32_t {
    EXIT_DONE = 0,               // installed, or removed
    EXIT_REFUSED = 1,            // a clicked run refused before the wizard (it showed why)
    EXIT_NO_ADMIN = 5,           // ERROR_ACCESS_DENIED: not run as an administrator
    EXIT_PRODUCT_RUNNING = 170,  // ERROR_BUSY: a running copy would not close; nothing was written
    EXIT_USER_CANCEL = 1602,     // ERROR_INSTALL_USEREXIT: the remover was cancelled, nothing removed
    EXIT_FAILED =
        1603,  // ERROR_INSTALL_FAILURE: the install failed (the log says why), or a file of the package stayed
    EXIT_ALREADY_RUNNING = 1618,  // ERROR_INSTALL_ALREADY_RUNNING: a remover of the product runs already
    EXIT_BAD_DATA =
        1620,  // ERROR_INSTALL_PACKAGE_INVALID: the package, or the remover's data, is damaged or mismatched
    EXIT_OS_NOT_SUPPORTED = 1633,  // ERROR_INSTALL_PLATFORM_UNSUPPORTED: this Windows version is not served
    EXIT_BAD_SWITCH = 1639,        // ERROR_INVALID_COMMAND_LINE: a switch unknown or refused, or the log not writable
};
