/*
 * Maps the errno of a failed open or lock onto the few reasons in TOpenError, and turns a reason
 * into a Polish sentence for the user that names the port. Any errno not listed falls to Other,
 * which gets the generic sentence.
 */
#include "serial/open_error.h"

#include <cerrno>

TOpenError OpenErrorOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO: // a ttyS name without a UART behind it, or an adapter going away
        return TOpenError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return TOpenError::PermissionDenied;
    case EBUSY:
    // EWOULDBLOCK comes from a lock attempt that would have to wait, so another holder is assumed.
    case EWOULDBLOCK:
        return TOpenError::Busy;
    case EISDIR:
    case ENOTTY:
        return TOpenError::NotASerialPort;
    default:
        return TOpenError::Other;
    }
}

std::string DescribeOpenError(TOpenError error, const std::string& port) {
    switch (error) {
    case TOpenError::None:
        return {};
    case TOpenError::NotFound:
        return "Nie ma portu " + port + ": urządzenie jest odłączone albo nazwa jest błędna.";
    case TOpenError::PermissionDenied:
        return "Brak uprawnień do portu " + port +
               ". Dodaj użytkownika do grupy dialout (sudo usermod -aG dialout $USER), "
               "a potem wyloguj się i zaloguj ponownie.";
    case TOpenError::Busy:
        return "Port " + port + " jest zajęty przez inny program. Zamknij ten program i spróbuj ponownie.";
    case TOpenError::NotASerialPort:
        return port + " nie jest portem szeregowym.";
    case TOpenError::Other:
        break;
    }
    // Other, and any value outside the enum, reach this generic sentence after the switch.
    return "Nie można otworzyć portu " + port + ".";
}
