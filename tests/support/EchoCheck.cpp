#include "EchoCheck.h"

#include "net/LinuxIcmpService.h"

QString echoUnavailable()
{
    tav::LinuxIcmpService icmp;
    const tav::IcmpHandle handle = icmp.IcmpCreateFile();
    if (handle == tav::kInvalidIcmpHandle)
        return icmp.lastFailureText();
    icmp.IcmpCloseHandle(handle);
    return QString();
}
