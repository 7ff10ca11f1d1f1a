// The built-in schema: complex types, element lists, simple types and enumerations.
// Generated once from the layout tables and kept by hand since; offsets are binding.
#include "schema/schema.h"
#include "schema/simple_types.h"

namespace {

// Top-level list of the root complex type. Each row gives name, xname, unit, schemaKind, dataType,
// typeIndex, maxOccurs, minOccurs, size and offset. The sections sit back to back: ProfileSettings
// ends at 9728, where USBSettings starts. Adding 44 gives 9772 for TraceSettings, and adding 344
// gives 10116 for WavelinkSettings. Adding 332 gives 10448, where the four-byte version attribute
// starts, and it ends at 10452, within kRecordSize (10456). Each list ends with a null, UNKNOWN,
// UNDEFINED record, where isEndRecord stops.
const SchemaElement kRootElements[] = {
    {"ProfileSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 9728, 0},
    {"USBSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 44, 9728},
    {"TraceSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 344, 9772},
    {"WavelinkSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 332, 10116},
    {"version", "version", "", eXML_SCHEMA_ATTRIBUTE, eXML_DATA_TYPE_INT, -1, 1, 0, 4, 10448},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// All four rows name the complex type "Profile", so findComplexType sends each to
// kProfileElements. Their xnames Profile1 to Profile4 give the distinct tags that paths use. Each
// occupies 2432 bytes at k*2432 (0, 2432, 4864, 7296). 4*2432 = 9728 is the size the root gives
// ProfileSettings.
const SchemaElement kProfileSettingsElements[] = {
    {"Profile", "Profile1", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 2432, 0},
    {"Profile", "Profile2", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 2432, 2432},
    {"Profile", "Profile3", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 2432, 4864},
    {"Profile", "Profile4", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 2432, 7296},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Offsets are relative to USBSettings' own storage, so IPAddress lands at 9728 + 36 = 9764 in the
// record. SubnetMask at 40 plus 4 bytes ends at 44, the section size given in kRootElements.
const SchemaElement kUSBSettingsElements[] = {
    {"DHCPEnabled", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 0},
    {"IPAddress", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 36},
    {"SubnetMask", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 40},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// NumberOfFiles uses SyslogNumberOfFilesType, an INT type with minValue 2 and maxValue 10. The
// nine level fields share SyslogType and sit 33 bytes apart, from 46 to 310. SystemLevel ends at
// 343, inside the 344 bytes of TraceSettings.
const SchemaElement kTraceSettingsElements[] = {
    {"NumberOfFiles", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogNumberOfFilesType, 1, 0, 4, 0},
    {"EnableRemoteSyslog", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 4},
    {"RemoteAddress", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 40},
    {"RemotePort", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPPORT, -1, 1, 0, 2, 44},
    {"KernelLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 46},
    {"ConfigurationLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 79},
    {"CallControlLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 112},
    {"NetworkServicesLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 145},
    {"SecurityLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 178},
    {"UserInterfaceLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 211},
    {"WirelessLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 244},
    {"AudioLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 277},
    {"SystemLevel", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSyslogType, 1, 0, 33, 310},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Each CustomNameN is 33 bytes, but CustomValueN begins 32 bytes after it (72 to 104, 137 to 169),
// so textCapacity gives each name 32 bytes. The names carry dataType WAVELINK_CUSTOMNAME with
// typeIndex -1, so effectiveType returns that type directly. CustomValue4 ends at 299 + 33 = 332,
// the section size.
const SchemaElement kWavelinkSettingsElements[] = {
    {"Enable", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 0},
    {"UseAlternateServer", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 33},
    {"AlternateServer", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 68},
    {"CustomName1", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, -1, 1, 0, 33, 72},
    {"CustomValue1", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 104},
    {"CustomName2", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, -1, 1, 0, 33, 137},
    {"CustomValue2", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 169},
    {"CustomName3", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, -1, 1, 0, 33, 202},
    {"CustomValue3", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 234},
    {"CustomName4", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, -1, 1, 0, 33, 267},
    {"CustomValue4", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 299},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// ProfileNumber is 11 bytes, but ProfileName begins at 10, so its capacity is 10. ProfileEnabled
// ends at 76. WLANSettings spans 80 to 2280 and NetworkSettings spans 2280 to 2428, within the
// 2432 bytes of a Profile. In Profile3, NetworkSettings therefore sits at 4864 + 2280 = 7144.
const SchemaElement kProfileElements[] = {
    {"ProfileNumber", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_DISPLAY_STRING, -1, 1, 0, 11, 0},
    {"ProfileName", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 10},
    {"ProfileEnabled", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 43},
    {"WLANSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 2200, 80},
    {"NetworkSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 148, 2280},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// The repeated names TitleText, KeyType, KeyLength and KeyValue all carry xnames here. Paths must
// use those xnames, such as TitleText2 or WepKey3Value, because a step spelled with the schema
// name matches none of them. Each TitleText is 33 bytes with the next row 32 bytes on (140 to 172,
// 271 to 303, 401 to 433, 472 to 504), so each gets capacity 32. AdvancedWLANSettings at 632 plus
// 1568 reaches 2200, the size kProfileElements gives WLANSettings.
const SchemaElement kWLANSettingsElements[] = {
    {"SSID", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 0},
    {"WLANMode", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWLANModeType, 1, 0, 41, 33},
    {"CallPowerSaveMode", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kCallPowerSaveModeType, 1, 0, 33, 74},
    {"AuthenticationMode", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kAuthType, 1, 0, 33, 107},
    {"TitleText", "TitleText1", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WARNING, -1, 1, 0, 33, 140},
    {"Username", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 33, 172},
    {"Password", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 33, 205},
    {"PromptMode", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 238},
    {"TitleText", "TitleText2", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WARNING, -1, 1, 0, 33, 271},
    {"KeyType", "PreSharedKeyType", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kHexAsciiType, 1, 0, 33, 303},
    {"PreSharedKeyValue", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 65, 336},
    {"TitleText", "TitleText3", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WARNING, -1, 1, 0, 33, 401},
    {"KeyType", "WepKeysType", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kHexAsciiType, 1, 0, 33, 433},
    {"WepKeysTxKey", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWEPKeyRange, 1, 0, 4, 468},
    {"TitleText", "TitleText4", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WARNING, -1, 1, 0, 33, 472},
    {"KeyLength", "WepKey1Length", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWepKeyLengthType, 1, 0, 4, 504},
    {"KeyValue", "WepKey1Value", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 27, 508},
    {"KeyLength", "WepKey2Length", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWepKeyLengthType, 1, 0, 4, 536},
    {"KeyValue", "WepKey2Value", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 27, 540},
    {"KeyLength", "WepKey3Length", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWepKeyLengthType, 1, 0, 4, 568},
    {"KeyValue", "WepKey3Value", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 27, 572},
    {"KeyLength", "WepKey4Length", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kWepKeyLengthType, 1, 0, 4, 600},
    {"KeyValue", "WepKey4Value", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_PASSWORD, -1, 1, 0, 27, 604},
    {"AdvancedWLANSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 1568, 632},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// TitleText here has an empty xname, so its tag is TitleText itself, as in
// ProfileSettings/Profile1/NetworkSettings/TitleText. It spans 72 to 105, but AlternateTFTP starts
// at 104, giving capacity 32. TFTPServer2 at 144 plus 4 ends at 148, the section size.
const SchemaElement kNetworkSettingsElements[] = {
    {"DHCPEnabled", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 0},
    {"IPAddress", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 36},
    {"SubnetMask", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 40},
    {"DefaultGateway", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 44},
    {"PrimaryDNSServer", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 48},
    {"SecondaryDNSServer", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 52},
    {"DomainName", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_STRING, -1, 1, 0, 16, 56},
    {"TitleText", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_WARNING, -1, 1, 0, 33, 72},
    {"AlternateTFTP", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 104},
    {"TFTPServer1", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 140},
    {"TFTPServer2", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_IPADDRESS, -1, 1, 0, 4, 144},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// MinimumPhyRate carries the unit label "(bps)". Its PhyType selects twelve kEnumEntries rows
// through enumFirst and enumCount. SurplusBandwidth has a DECIMAL base type and 8 bytes.
// GPowerSettings spans 84 to 644 (14 channels of 40), and APowerSettings spans 644 to 1564 (23
// channels of 40), inside 1568.
const SchemaElement kAdvancedWLANSettingsElements[] = {
    {"MinimumPhyRate", "", "(bps)", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kPhyType, 1, 0, 4, 0},
    {"SurplusBandwidth", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kSurplusBandwidthType, 1, 0, 8, 8},
    {"AntennaSelection", "AntennaSelectionA", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kAntennaSelectionType, 1, 0, 33, 16},
    {"AntennaSelection", "AntennaSelectionG", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SIMPLE, kAntennaSelectionType, 1, 0, 33, 49},
    {"GPowerSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 560, 84},
    {"APowerSettings", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 920, 644},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Fourteen rows, all resolving to the GChannel type by name. GChannelN sits at (N-1)*40, so
// GChannel14 spans 520 to 560, the section size. In the record, Profile1's GChannel3 lies at 0 +
// 80 + 632 + 84 + 80 = 876.
const SchemaElement kGPowerSettingsElements[] = {
    {"GChannel", "GChannel1", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 0},
    {"GChannel", "GChannel2", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 40},
    {"GChannel", "GChannel3", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 80},
    {"GChannel", "GChannel4", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 120},
    {"GChannel", "GChannel5", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 160},
    {"GChannel", "GChannel6", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 200},
    {"GChannel", "GChannel7", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 240},
    {"GChannel", "GChannel8", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 280},
    {"GChannel", "GChannel9", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 320},
    {"GChannel", "GChannel10", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 360},
    {"GChannel", "GChannel11", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 400},
    {"GChannel", "GChannel12", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 440},
    {"GChannel", "GChannel13", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 480},
    {"GChannel", "GChannel14", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 520},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Both rows are attributes of the channel element. maxTxPower, a PowerType INT with minValue 2,
// maxValue 17 and the unit "(dBm)", sits at 36. 36 + 4 = 40 matches each GChannel's size.
const SchemaElement kGChannelElements[] = {
    {"enabled", "enabled", "", eXML_SCHEMA_ATTRIBUTE, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 0},
    {"maxTxPower", "maxTxPower", "(dBm)", eXML_SCHEMA_ATTRIBUTE, eXML_DATA_TYPE_SIMPLE, kPowerType, 1, 0, 4, 36},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Twenty-three rows placed by row position, not by their xname suffixes. AChannel36 is at 0, and
// AChannel149, the 20th row, is at 19*40 = 760. AChannel161 spans 880 to 920, the section size.
const SchemaElement kAPowerSettingsElements[] = {
    {"AChannel", "AChannel36", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 0},
    {"AChannel", "AChannel40", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 40},
    {"AChannel", "AChannel44", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 80},
    {"AChannel", "AChannel48", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 120},
    {"AChannel", "AChannel52", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 160},
    {"AChannel", "AChannel56", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 200},
    {"AChannel", "AChannel60", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 240},
    {"AChannel", "AChannel64", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 280},
    {"AChannel", "AChannel100", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 320},
    {"AChannel", "AChannel104", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 360},
    {"AChannel", "AChannel108", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 400},
    {"AChannel", "AChannel112", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 440},
    {"AChannel", "AChannel116", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 480},
    {"AChannel", "AChannel120", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 520},
    {"AChannel", "AChannel124", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 560},
    {"AChannel", "AChannel128", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 600},
    {"AChannel", "AChannel132", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 640},
    {"AChannel", "AChannel136", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 680},
    {"AChannel", "AChannel140", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 720},
    {"AChannel", "AChannel149", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 760},
    {"AChannel", "AChannel153", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 800},
    {"AChannel", "AChannel157", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 840},
    {"AChannel", "AChannel161", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1, 0, 40, 880},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Same layout as kGChannelElements but a separate array. A change to either type must keep its
// 40-byte size, the stride of its parent list.
const SchemaElement kAChannelElements[] = {
    {"enabled", "enabled", "", eXML_SCHEMA_ATTRIBUTE, eXML_DATA_TYPE_SIMPLE, kBoolType, 1, 0, 33, 0},
    {"maxTxPower", "maxTxPower", "(dBm)", eXML_SCHEMA_ATTRIBUTE, eXML_DATA_TYPE_SIMPLE, kPowerType, 1, 0, 4, 36},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

} // namespace

// Index 0 must stay the root (kRootComplexType), and the 13 rows before the null end row match
// kComplexTypeCount. Lookups go by name and the first match wins, so a duplicate name would never
// be reached. A missing name stops AddSectionItems' list, makes findElementPath fail, and collect
// skips it.
const ComplexTypeEntry kComplexTypes[] = {
    {"ZolvoVornPhoneConfig", kRootElements},
    {"ProfileSettings", kProfileSettingsElements},
    {"USBSettings", kUSBSettingsElements},
    {"TraceSettings", kTraceSettingsElements},
    {"WavelinkSettings", kWavelinkSettingsElements},
    {"Profile", kProfileElements},
    {"WLANSettings", kWLANSettingsElements},
    {"NetworkSettings", kNetworkSettingsElements},
    {"AdvancedWLANSettings", kAdvancedWLANSettingsElements},
    {"GPowerSettings", kGPowerSettingsElements},
    {"GChannel", kGChannelElements},
    {"APowerSettings", kAPowerSettingsElements},
    {"AChannel", kAChannelElements},
    {nullptr, nullptr},
};

// Rows follow the SimpleTypeIndex order, because elements store that index in typeIndex and
// effectiveType indexes this array directly. enumFirst and enumCount pick a run of kEnumEntries:
// AuthType takes rows 13 to 19, seven entries, while types with enumCount 0 have none. The
// UNDEFINED last row ends effectiveType's scan of other tables. The 14 rows before it match
// kSimpleTypeCount.
const SimpleType kSimpleTypes[] = {
    {"BoolType", eXML_DATA_TYPE_STRING, 0, 0, 32, 0, 2},
    {"HexAsciiType", eXML_DATA_TYPE_STRING, 0, 0, 32, 2, 2},
    {"WepKeyLengthType", eXML_DATA_TYPE_INT, 0, 0, 4, 4, 2},
    {"CallPowerSaveModeType", eXML_DATA_TYPE_STRING, 0, 0, 32, 6, 2},
    {"WLANModeType", eXML_DATA_TYPE_STRING, 0, 0, 40, 8, 5},
    {"AuthType", eXML_DATA_TYPE_STRING, 0, 0, 32, 13, 7},
    {"WEPKeyRange", eXML_DATA_TYPE_INT, 1, 4, 4, 0, 0},
    {"PowerType", eXML_DATA_TYPE_INT, 2, 17, 4, 0, 0},
    {"PhyType", eXML_DATA_TYPE_INT, 0, 0, 4, 20, 12},
    {"SyslogType", eXML_DATA_TYPE_STRING, 0, 0, 32, 32, 8},
    {"SyslogNumberOfFilesType", eXML_DATA_TYPE_INT, 2, 10, 4, 0, 0},
    {"SurplusBandwidthType", eXML_DATA_TYPE_DECIMAL, 0, 7.9, 8, 0, 0},
    {"AntennaSelectionType", eXML_DATA_TYPE_STRING, 0, 0, 32, 40, 3},
    {"WavelinkCustomNameType", eXML_DATA_TYPE_STRING, 0, 0, 32, 0, 0},
    {"", eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};

// Runs are grouped by simple-type index in enumFirst order: BoolType 0 to 1, HexAsciiType 2 to 3,
// WepKeyLengthType 4 to 5, CallPowerSaveModeType 6 to 7, WLANModeType 8 to 12, AuthType 13 to 19,
// PhyType 20 to 31, SyslogType 32 to 39 and AntennaSelectionType 40 to 42. Inserting a row shifts
// every later enumFirst. The 43 rows before the group -1 end row match kEnumEntryCount.
const EnumEntry kEnumEntries[] = {
    {kBoolType, "Yes"},
    {kBoolType, "No"},
    {kHexAsciiType, "Hex"},
    {kHexAsciiType, "ASCII"},
    {kWepKeyLengthType, "40"},
    {kWepKeyLengthType, "128"},
    {kCallPowerSaveModeType, "U-APSD/PS-POLL"},
    {kCallPowerSaveModeType, "None"},
    {kWLANModeType, "802.11b/g"},
    {kWLANModeType, "802.11a"},
    {kWLANModeType, "Auto, 802.11b/g preferred over 802.11a"},
    {kWLANModeType, "Auto, 802.11a preferred over 802.11b/g"},
    {kWLANModeType, "Auto, signal strength (RSSI)"},
    {kAuthType, "Open"},
    {kAuthType, "Open+WEP"},
    {kAuthType, "Shared+WEP"},
    {kAuthType, "LEAP"},
    {kAuthType, "EAP-FAST"},
    {kAuthType, "PEAP"},
    {kAuthType, "Auto(AKM)"},
    {kPhyType, "1000000"},
    {kPhyType, "2000000"},
    {kPhyType, "5000000"},
    {kPhyType, "5500000"},
    {kPhyType, "6000000"},
    {kPhyType, "11000000"},
    {kPhyType, "12000000"},
    {kPhyType, "18000000"},
    {kPhyType, "24000000"},
    {kPhyType, "36000000"},
    {kPhyType, "48000000"},
    {kPhyType, "54000000"},
    {kSyslogType, "Emergency"},
    {kSyslogType, "Alert"},
    {kSyslogType, "Critical"},
    {kSyslogType, "Error"},
    {kSyslogType, "Warning"},
    {kSyslogType, "Notice"},
    {kSyslogType, "Info"},
    {kSyslogType, "Debug"},
    {kAntennaSelectionType, "Vertical"},
    {kAntennaSelectionType, "Horizontal"},
    {kAntennaSelectionType, "Diversity"},
    {-1, ""},
};
