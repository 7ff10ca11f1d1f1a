// Indices of the built-in simple types.
// Threading: constants only.
#pragma once

enum SimpleTypeIndex : int {
    kBoolType = 0,
    kHexAsciiType = 1,
    kWepKeyLengthType = 2,
    kCallPowerSaveModeType = 3,
    kWLANModeType = 4,
    kAuthType = 5,
    kWEPKeyRange = 6,
    kPowerType = 7,
    kPhyType = 8,
    kSyslogType = 9,
    kSyslogNumberOfFilesType = 10,
    kSurplusBandwidthType = 11,
    kAntennaSelectionType = 12,
    kWavelinkCustomNameType = 13,
};
