/*
 * Holds the layout of the control window as constant tables and answers lookups by control id. The
 * record table is the base: placeholders, captions and the edit-to-button rows refer to it by id,
 * and a linear search that stops at the first match resolves an id. Static assertions check rules
 * within and between the tables while compiling, so a row that breaks one stops the build. The
 * caption list alone is built at run time, from the records of the edits it names. What callers
 * get points into static storage, and they own none of it.
 */
#include "app/window/control_table.h"

#include <algorithm>

#include "app/window/control_ids.h"

namespace zx::window {
namespace {

constexpr auto B = ControlKind::Button;
constexpr auto E = ControlKind::Edit;
constexpr auto M = ControlKind::MultiLineEdit;
constexpr auto R = ControlKind::ReadOnlyText;
constexpr auto L = ControlKind::ListBox;
constexpr auto T = ControlKind::Trackbar;
constexpr auto S = ControlKind::Label;

// Fields are positional: label, id, x, y, width, height, tab, kind. "Uppdatera" is thus id 3 at x
// 1210, y 700, 120 wide and 28 high, on every tab. The layout numbers share one type, so two
// swapped values still compile. Row order also decides which record a doubled id means: with tab 8
// moved ahead of tab 4, a lookup of 180 would give the "Översätt slides" button instead of the
// DeckLink input.
constexpr ControlSpec kTable[] = {
    // Every tab.
    {"", 1, 8, 8, 170, 760, kEveryTab, L},
    {"zintrax", 2, 190, 700, 1000, 36, kEveryTab, S},
    {"Uppdatera", 3, 1210, 700, 120, 28, kEveryTab, B},
    // 0 "Gudstjänst".
    {"Föregående", 10, 190, 12, 110, 28, 0, B},
    {"Ta nästa", 11, 308, 12, 110, 28, 0, B},
    {"Blank", 12, 426, 12, 80, 28, 0, B},
    {"Live", 13, 514, 12, 80, 28, 0, B},
    {"Ta bort", 14, 602, 12, 90, 28, 0, B},
    {"Gå till", 30, 700, 12, 90, 28, 0, B},
    {"", 15, 190, 46, 1100, 22, 0, S},
    {"", 16, 190, 72, 420, 360, 0, L},
    {"Salen", 31, 620, 72, 200, 18, 0, S},
    {"", 17, 620, 92, 680, 130, 0, R},
    {"Nästa", 32, 620, 228, 200, 18, 0, S},
    {"", 33, 620, 248, 680, 78, 0, R},
    {"Högerpil eller blanksteg tar nästa. Enter trycker knappen som har fokus, och på en rad i listan går den dit. B "
     "blankar. L går till live. Film: J bakåt, K spela/paus, F framåt, S stopp.",
     34, 620, 332, 680, 56, 0, S},
    {"Öppna projektor", 18, 620, 392, 150, 28, 0, B},
    {"Öppna stage", 19, 778, 392, 130, 28, 0, B},
    {"Öppna TV", 20, 916, 392, 110, 28, 0, B},
    {"Mobilkamera", 21, 1034, 392, 130, 28, 0, B},
    {"", 22, 190, 444, 320, 24, 0, E},
    {"Sätt titel", 23, 518, 442, 100, 28, 0, B},
    {"", 24, 630, 444, 80, 24, 0, E},
    {"", 25, 718, 444, 80, 24, 0, E},
    {"Sätt klipp", 26, 806, 442, 100, 28, 0, B},
    {"", 27, 190, 480, 520, 24, 0, E},
    {"Spara .zinxz", 28, 718, 478, 120, 28, 0, B},
    {"Öppna paket", 29, 846, 478, 120, 28, 0, B},
    {"⏪ −10 s", 300, 190, 514, 90, 28, 0, B},
    {"⏯ Spela/paus", 301, 288, 514, 120, 28, 0, B},
    {"⏹ Stopp", 302, 416, 514, 80, 28, 0, B},
    {"+10 s ⏩", 303, 504, 514, 90, 28, 0, B},
    {"Loop", 304, 602, 514, 60, 28, 0, B},
    {"0,5×", 305, 680, 514, 56, 28, 0, B},
    {"1×", 306, 740, 514, 48, 28, 0, B},
    {"1,5×", 307, 792, 514, 56, 28, 0, B},
    {"2×", 308, 852, 514, 48, 28, 0, B},
    {"", 309, 190, 548, 720, 22, 0, S},
    {"", 310, 190, 576, 330, 24, 0, E},
    {"Lägg till undertext", 311, 528, 574, 200, 28, 0, B},
    {"Undertext på/av", 312, 736, 574, 180, 28, 0, B},
    {"Ta bort undertext", 313, 924, 574, 200, 28, 0, B},
    // 1 "Bibliotek".
    {"", 40, 190, 12, 280, 24, 1, E},
    {"Sök sång", 41, 478, 10, 100, 28, 1, B},
    {"", 42, 190, 44, 400, 180, 1, L},
    {"Lägg till i gudstjänsten", 43, 600, 44, 200, 28, 1, B},
    {"Öppna sång", 44, 808, 44, 120, 28, 1, B},
    {"", 45, 600, 84, 360, 24, 1, E},
    {"", 46, 970, 84, 240, 24, 1, E},
    {"", 47, 600, 116, 160, 24, 1, E},
    {"", 48, 600, 148, 610, 180, 1, M},
    {"Spara sång", 49, 600, 336, 110, 28, 1, B},
    {"Ny sång", 50, 718, 336, 100, 28, 1, B},
    {"video", 51, 190, 236, 120, 24, 1, E},
    {"", 52, 318, 236, 160, 24, 1, E},
    {"Sök media", 53, 486, 234, 100, 28, 1, B},
    {"", 54, 190, 270, 400, 160, 1, L},
    {"Lägg till media", 55, 190, 438, 150, 28, 1, B},
    {"", 56, 190, 476, 520, 24, 1, E},
    {"Lägg in fil", 57, 718, 474, 120, 28, 1, B},
    {"", 58, 190, 516, 520, 24, 1, E},
    {"Importera Zintra", 59, 718, 514, 160, 28, 1, B},
    {"Läser sångbiblioteket…", 60, 190, 552, 900, 72, 1, R},
    // 2 "Bibel".
    {"Bibelvers (t.ex. Joh 3:16, Rom 8 eller Joh 3:16; Rom 8:1)", 229, 190, 6, 700, 18, 2, S},
    {"Joh 3:16", 70, 190, 26, 300, 24, 2, E},
    {"Lägg till i gudstjänsten", 71, 498, 24, 190, 28, 2, B},
    {"Visa live", 225, 696, 24, 110, 28, 2, B},
    {"Föregående vers", 226, 190, 60, 150, 28, 2, B},
    {"Nästa vers", 227, 348, 60, 130, 28, 2, B},
    {"Nästa kapitel", 228, 486, 60, 150, 28, 2, B},
    {"Sök och importera i webbpanelen", 234, 644, 60, 246, 28, 2, B},
    {"Biblar som visas (id, komma emellan, först = huvudbibel)", 230, 190, 98, 700, 18, 2, S},
    {"", 72, 190, 118, 300, 24, 2, E},
    {"Välj biblar att visa", 73, 498, 116, 190, 28, 2, B},
    {"Dina biblar", 233, 190, 152, 700, 18, 2, S},
    {"", 74, 190, 172, 700, 120, 2, R},
    {"Importera bibelfil (Zefania, OSIS, OpenSong, USFX, CSV, Zintra, JSON eller zip)", 231, 190, 300, 700, 18, 2, S},
    {"", 75, 190, 320, 520, 24, 2, E},
    {"Namn, språk (sv/en/fa/ar/es) och upphovsrätt (valfritt). Lämna tomt så läses det från filen.", 232, 190, 352, 700,
     18, 2, S},
    {"", 76, 190, 372, 220, 24, 2, E},
    {"", 78, 418, 372, 70, 24, 2, E},
    {"", 79, 496, 372, 300, 24, 2, E},
    {"Importera bibel", 81, 190, 408, 160, 28, 2, B},
    // 3 "Mixer".
    {"", 90, 190, 28, 220, 24, 3, E},
    {"Anslut", 91, 418, 26, 90, 28, 3, B},
    {"Koppla från", 92, 516, 26, 110, 28, 3, B},
    {"Demo", 184, 634, 26, 80, 28, 3, B},
    {"3", 93, 190, 68, 60, 24, 3, E},
    {"Välj kanal", 94, 258, 66, 110, 28, 3, B},
    {"", 95, 380, 68, 180, 24, 3, E},
    {"Spara namn", 96, 568, 66, 110, 28, 3, B},
    {"", 97, 190, 112, 420, 32, 3, T},
    {"Sätt gain", 98, 620, 112, 100, 28, 3, B},
    {"", 99, 730, 114, 50, 24, 3, E},
    {"Optimera Talljud (HPF + Gate + Komp)", 100, 190, 156, 320, 28, 3, B},
    {"", 101, 190, 196, 700, 204, 3, R},
    // 4 "Sändning".
    {"DeckLink Mini Recorder", 180, 190, 22, 210, 24, 4, E},
    {"DeckLink Mini Monitor", 181, 408, 22, 210, 24, 4, E},
    {"X-USB", 182, 626, 22, 90, 24, 4, E},
    {"Koppla DeckLink", 183, 724, 20, 150, 28, 4, B},
    {"Bildmixer (1x SDI + 2x mobiler + X32)", 110, 190, 58, 760, 202, 4, R},
    {"Starta sändning", 111, 190, 270, 150, 28, 4, B},
    {"Stoppa", 112, 348, 270, 90, 28, 4, B},
    {"Kamera 1", 113, 450, 270, 100, 28, 4, B},
    {"Kamera 2", 114, 558, 270, 100, 28, 4, B},
    {"Kamera 3", 115, 666, 270, 100, 28, 4, B},
    {"foaje", 116, 190, 312, 100, 24, 4, E},
    {"", 117, 298, 312, 360, 24, 4, E},
    {"", 118, 666, 312, 70, 24, 4, E},
    {"Rumsmeddelande", 119, 744, 310, 150, 28, 4, B},
    {"", 120, 190, 350, 760, 120, 4, R},
    {"Starta slide-MP4", 121, 190, 480, 150, 28, 4, B},
    {"Stoppa slide-MP4", 122, 348, 480, 160, 28, 4, B},
    // 5 "NDI".
    {"", 130, 190, 12, 760, 176, 5, R},
    {"zintrax", 131, 190, 204, 200, 24, 5, E},
    {"Starta NDI-sändning", 132, 398, 202, 170, 28, 5, B},
    {"Stoppa sändning", 133, 576, 202, 140, 28, 5, B},
    {"", 134, 190, 244, 200, 24, 5, E},
    {"Ta emot", 135, 398, 242, 100, 28, 5, B},
    {"Koppla från", 136, 506, 242, 110, 28, 5, B},
    {"sdr", 137, 190, 284, 70, 24, 5, E},
    {"Sätt HDR", 138, 268, 282, 90, 28, 5, B},
    {"full", 139, 370, 284, 110, 24, 5, E},
    {"Sätt layout", 140, 488, 282, 110, 28, 5, B},
    {"WAN på", 141, 190, 324, 90, 28, 5, B},
    {"WAN av", 142, 288, 324, 90, 28, 5, B},
    {"", 143, 190, 368, 320, 24, 5, E},
    {"Spara extra IP", 144, 518, 366, 130, 28, 5, B},
    // 6 "OBS".
    {"OBS-lösenord läses bara från ZINTRA_OBS_PASSWORD.", 150, 190, 12, 760, 156, 6, R},
    {"", 151, 190, 184, 320, 24, 6, E},
    {"Konfigurera OBS", 152, 518, 182, 140, 28, 6, B},
    {"", 153, 190, 224, 220, 24, 6, E},
    {"Sätt scen", 154, 418, 222, 100, 28, 6, B},
    {"Följ scen", 155, 190, 262, 100, 28, 6, B},
    {"Följ inte", 156, 298, 262, 100, 28, 6, B},
    {"OBS tar emot direkt: hämta skriptet, i OBS välj Verktyg, Skript, + och klicka Skapa källor.", 236, 190, 304, 760,
     18, 6, S},
    {"Hämta OBS-skript", 235, 190, 326, 180, 28, 6, B},
    // 7 "Inspelning".
    {"", 160, 190, 12, 760, 180, 7, R},
    {"Starta inspelning", 161, 190, 204, 160, 28, 7, B},
    {"Stoppa inspelning", 162, 358, 204, 160, 28, 7, B},
    // 8 "Översättning".
    {"", 170, 190, 12, 760, 150, 8, R},
    {"Översättnings-API", 182, 190, 168, 200, 18, 8, S},
    {"", 171, 190, 188, 640, 24, 8, E},
    {"LAN-adress för QR", 183, 190, 216, 200, 18, 8, S},
    {"", 174, 190, 236, 640, 24, 8, E},
    {"API-nyckel", 184, 190, 264, 140, 18, 8, S},
    {"Whisper-nyckel", 185, 490, 264, 160, 18, 8, S},
    {"", 172, 190, 284, 280, 24, 8, E},
    {"", 173, 490, 284, 280, 24, 8, E},
    {"Spara översättning", 175, 190, 316, 170, 28, 8, B},
    {"Rad", 186, 190, 352, 40, 18, 8, S},
    {"sv", 176, 234, 348, 50, 24, 8, E},
    {"", 177, 292, 348, 420, 24, 8, E},
    {"Skicka rad", 178, 720, 346, 120, 28, 8, B},
    {"Målspråk", 187, 190, 386, 80, 18, 8, S},
    {"fa", 179, 274, 382, 50, 24, 8, E},
    {"Översätt slides", 180, 334, 380, 150, 28, 8, B},
    {"Lyssna 6 s", 181, 494, 380, 140, 28, 8, B},
    // 9 "CCLI".
    {"", 190, 190, 12, 760, 190, 9, R},
    {"", 191, 190, 224, 140, 24, 9, E},
    {"", 192, 338, 224, 220, 24, 9, E},
    {"", 193, 566, 224, 280, 24, 9, E},
    {"Spara CCLI", 194, 190, 260, 110, 28, 9, B},
    {"Spara CSV", 195, 308, 260, 110, 28, 9, B},
    {"Skicka rapport", 196, 426, 260, 130, 28, 9, B},
    {"Öppna reporting.ccli.com", 197, 564, 260, 200, 28, 9, B},
    // 10 "Sal".
    {"", 200, 190, 12, 760, 76, 10, R},
    {"#000000", 201, 190, 104, 100, 24, 10, E},
    {"#ffffff", 202, 298, 104, 100, 24, 10, E},
    {"#c9a227", 203, 406, 104, 100, 24, 10, E},
    {"serif", 204, 514, 104, 100, 24, 10, E},
    {"45", 205, 190, 144, 50, 24, 10, E},
    {"8", 206, 248, 144, 50, 24, 10, E},
    {"6", 207, 306, 144, 50, 24, 10, E},
    {"18", 208, 364, 144, 50, 24, 10, E},
    {"0", 209, 422, 144, 50, 24, 10, E},
    {"0", 210, 480, 144, 50, 24, 10, E},
    {"Spara tema", 211, 190, 176, 110, 28, 10, B},
    {"", 212, 190, 220, 420, 24, 10, E},
    {"Sätt meddelande", 213, 618, 218, 130, 28, 10, B},
    {"Ackord −", 215, 190, 260, 100, 28, 10, B},
    {"Ackord +", 214, 298, 260, 100, 28, 10, B},
    // 11 "Backup".
    {"Spara och återställ .zinxbak. Zintra-zip importeras under Bibliotek.", 220, 190, 12, 760, 76, 11, R},
    {"", 221, 190, 104, 560, 24, 11, E},
    {"Spara backup", 222, 190, 140, 130, 28, 11, B},
    {"Återställ backup", 223, 328, 140, 150, 28, 11, B},
};

// The table's first record of `id` has `kind` (the frame treats these controls by their kind).
constexpr bool first_record_is(std::int32_t id, ControlKind kind) {
  for (const auto& record : kTable) {
    // Returns on the first match, whatever its kind, as the lookup at run time does. For id 180
    // the answer rests on the edit of tab 4, and the button of tab 8 further down is not looked
    // at.
    if (record.id == id) return record.kind == kind;
  }
  // An id without a record fails the check, so deleting a row that the assertions below name stops
  // the build just as a changed kind does.
  return false;
}
// The tab list (id 1) and the running order (id 16) must stay list boxes. An earlier row that
// reused either id with another kind would break this too.
static_assert(first_record_is(kTabList, L) && first_record_is(kRunningOrderList, L));
static_assert(first_record_is(kStatusLabel, S) && first_record_is(kGainFader, T));
static_assert(first_record_is(kApiKeyEdit, E) && first_record_is(kWhisperKeyEdit, E));

// Every button is a command on_command takes: its id lies between the refresh button's and the
// last subtitle button's.
constexpr bool buttons_are_commands() {
  for (const auto& record : kTable) {
    // With the refresh button at 3 and the last subtitle button at 313, a new button with id 314
    // fails here until the upper bound moves. Other kinds are not tested: the tab list (1) and the
    // status label (2) lie below the range and are allowed. Only the range is checked, not whether
    // a command exists for the id.
    if (record.kind == B && (record.id < kRefreshButton || record.id > kRemoveSubtitleButton)) return false;
  }
  return true;
}
static_assert(buttons_are_commands());

// The position of a name is the tab number in the records, so "Bibel" at index 2 belongs to the
// rows with tab 2. A name too many does not compile, but one too few leaves an empty view at the
// end, as the size comes from kTabCount.
constexpr std::array<std::string_view, kTabCount> kTabNames = {
    "Gudstjänst", "Bibliotek",    "Bibel", "Mixer", "Sändning", "NDI",
    "OBS",        "Inspelning", "Översättning", "CCLI",  "Sal",      "Backup",
};

struct Placeholder {
  std::int32_t id;
  std::string_view text;
};

// Rows are found by search, so their order is free. The key is the id alone and not the tab: for
// 180, 181 and 182 the text belongs to the edits on tab 4, even if the caller holds the later
// record with the same id.
constexpr Placeholder kPlaceholders[] = {
    {22, "Titel att visa"},
    {24, "Start"},
    {25, "Slut"},
    {27, "Gudstjänstpaket (.zinxz)"},
    {310, "Undertextfil (.srt eller .vtt)"},
    {40, "Sök sång (titel eller text)"},
    {45, "Sångens titel"},
    {46, "Författare"},
    {47, "CCLI-nummer"},
    {48, "Sångtext: verserna med en tom rad emellan"},
    {51, "Mediatyp"},
    {52, "Sök media"},
    {56, "Fil till biblioteket"},
    {58, "Zintra-backup eller songs.sqlite"},
    {70, "Bibelställe"},
    {72, "Bibel-id, komma emellan"},
    {75, "Bibelfil"},
    {76, "Bibelns namn"},
    {78, "Språk"},
    {79, "Upphovsrätt"},
    {90, "Mixerns IP eller demo"},
    {93, "Kanal"},
    {95, "Kanalens namn"},
    {99, "Buss"},
    {180, "DeckLink-ingång"},
    {181, "SDI-utgång"},
    {182, "X32-ljud"},
    {116, "Rum"},
    {117, "Meddelande till rummet"},
    {118, "Barnets nummer eller namn"},
    {131, "Namn på NDI-sändningen"},
    {134, "NDI-källa att ta emot"},
    {137, "HDR (sdr, hlg eller pq)"},
    {139, "Layout (full eller lower_third)"},
    {143, "Extra IP-adresser, komma emellan"},
    {151, "Adress till textremsan (tomt = standard)"},
    {153, "OBS-scen"},
    {171, "Översättnings-API:s adress"},
    {174, "LAN-adress för QR"},
    {172, "API-nyckel"},
    {173, "Whisper-nyckel"},
    {176, "Språk"},
    {177, "Rad att översätta"},
    {179, "Språk"},
    {191, "CCLI-licens"},
    {192, "Kyrkans namn"},
    {193, "Rapport-URL"},
    {201, "Bakgrundsfärg"},
    {202, "Textfärg"},
    {203, "Accentfärg"},
    {204, "Typsnitt"},
    {205, "Bakgrundsdämpning"},
    {206, "Marginal i sidled"},
    {207, "Marginal i höjdled"},
    {208, "Textskugga"},
    {209, "Rader per slide"},
    {210, "Tecken per rad"},
    {212, "Alert-text"},
    {221, "Backupfil (.zinxbak)"},
};

// The button that acts on what each edit holds. An edit of two buttons (the backup's file: save
// or restore) or of none has no row.
constexpr EditButton kEditButtons[] = {
    {kTitleEdit, kSetTitleButton},
    {kClipStartEdit, kSetClipButton},
    {kClipEndEdit, kSetClipButton},
    {kPackageFileEdit, kOpenPackageButton},
    {kSubtitleFileEdit, kAddSubtitleButton},
    {kSongSearchEdit, kSearchSongsButton},
    {kMediaTypeEdit, kSearchMediaButton},
    {kMediaSearchEdit, kSearchMediaButton},
    {kLibraryFileEdit, kAddLibraryFileButton},
    {kZintraFileEdit, kImportZintraButton},
    {kPassageEdit, kAddPassageButton},
    {kBibleSelectionEdit, kSelectBiblesButton},
    {kBibleFileEdit, kImportBibleButton},
    {kBibleNameEdit, kImportBibleButton},
    {kBibleLanguageEdit, kImportBibleButton},
    {kBibleCopyrightEdit, kImportBibleButton},
    {kMixerHostEdit, kConnectMixerButton},
    {kChannelEdit, kChooseChannelButton},
    {kChannelNameEdit, kSaveChannelNameButton},
    {kDeckLinkInputEdit, kConnectHardwareButton},
    {kSdiOutputEdit, kConnectHardwareButton},
    {kX32AudioEdit, kConnectHardwareButton},
    {kRoomEdit, kSendRoomNoticeButton},
    {kRoomMessageEdit, kSendRoomNoticeButton},
    {kRoomChildEdit, kSendRoomNoticeButton},
    {kNdiNameEdit, kStartNdiButton},
    {kNdiSourceEdit, kReceiveNdiButton},
    {kNdiHdrEdit, kSetHdrButton},
    {kNdiLayoutEdit, kSetLayoutButton},
    {kExtraIpsEdit, kSaveExtraIpsButton},
    {kObsUrlEdit, kConfigureObsButton},
    {kObsSceneEdit, kSetSceneButton},
    {kTranslateApiEdit, kSaveTranslateButton},
    {kQrAddressEdit, kSaveTranslateButton},
    {kApiKeyEdit, kSaveTranslateButton},
    {kWhisperKeyEdit, kSaveTranslateButton},
    {kCaptionLineEdit, kSendLineButton},
    {kCcliLicenseEdit, kSaveCcliButton},
    {kChurchNameEdit, kSaveCcliButton},
    {kReportUrlEdit, kSaveCcliButton},
    {kBackgroundColourEdit, kSaveThemeButton},
    {kTextColourEdit, kSaveThemeButton},
    {kAccentColourEdit, kSaveThemeButton},
    {kFontEdit, kSaveThemeButton},
    {kBackgroundDimEdit, kSaveThemeButton},
    {kMarginXEdit, kSaveThemeButton},
    {kMarginYEdit, kSaveThemeButton},
    {kTextShadowEdit, kSaveThemeButton},
    {kLinesPerSlideEdit, kSaveThemeButton},
    {kCharsPerLineEdit, kSaveThemeButton},
    {kAlertEdit, kSetAlertButton},
};

// Each row joins an edit to a button of its own tab (a lookup takes an id's first record).
constexpr bool edit_buttons_share_tabs() {
  for (const auto& row : kEditButtons) {
    // Both start as null for each row, so a record found for the previous row cannot stand in for
    // an id that the table lacks.
    const ControlSpec* edit = nullptr;
    const ControlSpec* button = nullptr;
    for (const auto& record : kTable) {
      // The null tests keep the first record of an id. For the DeckLink input edit (180) and its
      // connect button (183), the table also holds a button 180 and a label 183 on tab 8. Without
      // the tests these would overwrite the right records, and the check below would reject a
      // correct row.
      if (edit == nullptr && record.id == row.edit) edit = &record;
      if (button == nullptr && record.id == row.button) button = &record;
    }
    // Null is tested first, so the dereferences run only when both records exist. The edit must be
    // of the one-line kind: a row for the lyrics field (48), a multi-line edit, would fail here.
    if (edit == nullptr || button == nullptr || edit->kind != E || button->kind != B || edit->tab != button->tab) {
      return false;
    }
  }
  return true;
}
static_assert(edit_buttons_share_tabs());

// The visible names of the edits that hold a value (a default, or one read from the program),
// where a placeholder no longer shows what they are.
constexpr Placeholder kCaptions[] = {
    {90, "Mixerns adress"},
    {180, "DeckLink-ingång"},
    {181, "SDI-utgång"},
    {182, "X32-ljud"},
    {93, "Kanal"},
    {95, "Kanalens namn"},
    {99, "Mixbuss"},
    {116, "Rum"},
    {117, "Meddelande"},
    {118, "Barn"},
    {131, "NDI-namn"},
    {134, "NDI-källa"},
    {137, "HDR"},
    {139, "Layout"},
    {143, "Extra IP-adresser"},
    {201, "Bakgrund"},
    {202, "Text"},
    {203, "Accent"},
    {204, "Typsnitt"},
    {205, "Dämpning"},
    {206, "Marg. x"},
    {207, "Marg. y"},
    {208, "Skugga"},
    {209, "Rader"},
    {210, "Tecken"},
    {221, "Backupfil"},
    {191, "CCLI-licens"},
    {192, "Kyrkans namn"},
    {193, "Rapport-URL"},
    {151, "Textremsans adress"},
};

// A lookup takes the first record of an id, so a second one would never show.
template <std::size_t N>
constexpr bool each_id_once(const Placeholder (&list)[N]) {
  // Compares each pair once, which makes 435 comparisons for 30 captions, all at compile time. The
  // inner loop starts after i because an entry always matches itself.
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (list[i].id == list[j].id) return false;
    }
  }
  return true;
}
// Each list is checked alone, because an id may stand in both: 90 has the placeholder "Mixerns IP
// eller demo" and the caption "Mixerns adress".
static_assert(each_id_once(kPlaceholders), "an edit has two placeholders");
static_assert(each_id_once(kCaptions), "an edit has two captions");

}  // namespace

// Turns each caption into a label record that borrows the place and tab of its edit. Moving an
// edit in the record table therefore moves its caption too, with no second coordinate to update.
const std::vector<ControlSpec>& caption_table() {
  // Built on the first call and kept for the rest of the run. C++ initialises a local static once
  // even if several threads arrive together, so the returned reference stays valid.
  static const std::vector<ControlSpec> captions = [] {
    std::vector<ControlSpec> out;
    for (const auto& caption : kCaptions) {
      const auto* edit = find_control_record(caption.id);
      // A caption whose id has no record is left out rather than read through a null pointer, so
      // after an edit is removed its caption simply does not appear.
      if (edit == nullptr) continue;
      // The caption ends where the edit begins: the channel edit (93) at y 68 gets a caption at y
      // 54, 14 high and 60 wide like the edit. The edit 205 at x 190 is only 50 wide, so its
      // caption grows to 58 and ends at x 248, exactly where the next edit starts; a larger
      // minimum would overlap the next caption in that row. The id is the edit's own, so the id
      // alone does not tell a caption from its edit.
      out.push_back({caption.text, caption.id, edit->x, edit->y - kCaptionHeight, std::max(edit->width, 58),
                     kCaptionHeight, edit->tab, ControlKind::Label});
    }
    return out;
  }();
  return captions;
}

std::string_view edit_placeholder(std::int32_t id) {
  for (const auto& placeholder : kPlaceholders) {
    if (placeholder.id == id) return placeholder.text;
  }
  // The empty view has a null data pointer as well as length zero, so test it with empty() and do
  // not pass its data on as a C string.
  return {};
}

// A view of the array without a copy. Walking it and comparing the tab is the way to reach the
// second record of a doubled id, which find_control_record does not return.
std::span<const ControlSpec> control_table() { return kTable; }

// Gives the rows themselves, which also allow going from a button to its edits. That direction can
// have several answers: the theme button stands in ten rows.
std::span<const EditButton> edit_buttons() { return kEditButtons; }

std::int32_t edit_button(std::int32_t edit) {
  for (const auto& row : kEditButtons) {
    if (row.edit == edit) return row.button;
  }
  // Zero can mean "no button" because no record in the table has id 0. The backup's file edit
  // (221) ends here.
  return 0;
}

// Searches from the top, so 184 gives the "Demo" button on tab 3 and not the "API-nyckel" label on
// tab 8. The caption builder relies on the same order. The pointer leads into the constant array,
// so it stays valid for the whole run and must not be freed. An id such as 77, which has no
// record, gives null, so test the result before use.
const ControlSpec* find_control_record(std::int32_t id) {
  for (const auto& record : kTable) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// Index only with a tab below kTabCount. Records shown on every tab carry 255, far past the twelve
// names, and the array's operator[] is not required to check its range.
const std::array<std::string_view, kTabCount>& tab_names() { return kTabNames; }

}  // namespace zx::window
