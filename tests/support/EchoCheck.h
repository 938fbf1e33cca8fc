#pragma once

#include <QString>

// Why this machine cannot send an ICMP echo (no ping socket allowed, no raw socket); empty when it
// can. Tests of the real command line, which checks each terminal with an echo, skip with it.
QString echoUnavailable();
