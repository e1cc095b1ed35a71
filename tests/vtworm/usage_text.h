// The fixed texts vtworm prints: the version banner and the usage text.
#pragma once

#include <string>

#include "ConsoleCapture.h"

namespace vtwormText {

// These texts follow the output of vtworm's Dispatch.cpp byte for byte, so a change to
// displayUsage or to the banner in kWormEdition needs the same change here. There, texts passed to
// printLine end in CR and gain the LF on printing: "Usage:\r" plus '\n' makes the "Usage:\r\n"
// below. The descriptor's banner likewise ends in CR alone, while this one holds the complete CR
// LF. PROG may stand only where displayUsage prints progName, at the start of the six command
// lines, because usageFor replaces it; usageFor("vtworm") begins its second line with "vtworm
// -mount".
inline const char* const kBanner = "Veltra Kesta WORM Version 2.2\r\n";

// The usage text with PROG standing for the program name.
inline const char* const kUsageTemplate =
    "Usage:\r\n"
    "PROG -mount <mount point> -addr <kesta address> [-port] [kesta port]\r\n"
    "\tMount the kesta storage where the kesta address\r\n"
    "\twith service by the kesta port that to the mount point.\r\n"
    "PROG -setup -t <account name> [-q] [QR-code image file]\r\n"
    "\tSetup the Kesta WORM.\r\n"
    "\t-t : Register TOTP by the account name.\r\n"
    "\t\tThe TOTP secret key will be displayed\r\n"
    "\t\twhen the setup succeeds.\r\n"
    "\t-q : The file name of the QR-code image will be created when the setup succeeds.\r\n"
    "PROG -setup -finish\r\n"
    "\tSettle the setup of the Kesta WORM. Once the setup settled,\r\n"
    "\tyou can't set up again unless turn off the protect switch\r\n"
    "\tplaced at the surface on the kesta storage device.\r\n"
    "PROG -switch <'on' or 'off'> [-p] [passcode]\r\n"
    "\tTurn on or off to the protect switch logically.\r\n"
    "\tIt working only if the TOTP has been registered.\r\n"
    "\t-p : Passcode of TOTP. Only required when 'off' the switch.\r\n"
    "PROG -preserve <preserve days for files> -b <batch-time 'HH:MM' 24-hours based> -p <passcode>\r\n"
    "\tSetup the preserve days for files to keep in the storage.\r\n"
    "\tAll files that passed the preserved day will be removed\r\n"
    "\tby the daily batch that starts every day in the batch time.\r\n"
    "\tYou should provide the TOTP passcode.\r\n"
    "PROG -reset [-p] [passcode]\r\n"
    "\tFactory resetting the kesta WORM.\r\n"
    "\tIt will remove all folders and files in the storage.\r\n"
    "\tYou should provide the TOTP passcode.\r\n";

// The usage text of the program started as prog.
inline std::string usageFor(const std::string& prog) { return consoletest::replaceAll(kUsageTemplate, "PROG", prog); }

} // namespace vtwormText
