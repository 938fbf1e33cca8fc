/*
 * Finds out by opening an echo handle, without calling for a send.
 */
#include "EchoCheck.h"

#include "net/LinuxIcmpService.h"

QString echoUnavailable()
{
    tav::LinuxIcmpService icmp;
    const tav::IcmpHandle handle = icmp.openEcho();
    if (handle == tav::kInvalidIcmpHandle)
        return icmp.lastFailureText();
    // Reached only with a valid handle.
    icmp.closeEcho(handle);
    return QString();
}
