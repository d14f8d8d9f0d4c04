/*
 * Checks the control window's record table through its public functions and ties the id constants
 * to the records they stand for. The table tests count records, tabs and ids and try single
 * lookups. The id tests rest on kNamedControls, a second description of the controls: one test
 * goes from names to records and another from records back to names, so a change on one side alone
 * can be noticed. The rule about shared ids is also asserted while compiling. A new button, edit
 * or list needs a record, a row here and raised counts.
 */
#include "app/window/control_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/window/control_ids.h"

namespace zx::window {
namespace {

TEST(ControlTable, HoldsEveryControlOnceExceptTheFiveSharedIds) {
  const auto table = control_table();
  // The total is written out, so adding or removing a control means changing it here along with
  // the count per tab in the next test. Five ids stand twice, which leaves 181 different ids for
  // the 186 records.
  ASSERT_EQ(table.size(), 186u);
  std::map<int, int> seen;
  for (const auto& record : table) {
    // operator[] starts a new id at zero, so after the loop each id in the table has its number of
    // records, and ids the table lacks have no entry.
    ++seen[record.id];
    EXPECT_NE(record.kind, ControlKind::End);
    // Valid tabs are 0 to 11, and 255 for every tab. A tab of 12 would have no name in tab_names
    // and fails here.
    EXPECT_TRUE(record.tab < kTabCount || record.tab == kEveryTab) << record.id;
  }
  // Exactly two records are demanded for 180 to 184 and one for any other id. Giving the label
  // "API-nyckel" an id of its own would leave 184 with one record and fail, as would a second use
  // of an id such as 40.
  for (const auto& [id, count] : seen) EXPECT_EQ(count, (id >= 180 && id <= 184) ? 2 : 1) << id;
}

TEST(ControlTable, TabsStandTogetherInOrder) {
  int last = -1;
  for (const auto& record : control_table()) {
    // Every tab is 255 in the record but counts as -1 here, since those records come first. Taken
    // as 255, they would set the bar so high that the step to tab 0 failed. As -1, a record for
    // every tab placed after the first record of tab 0 fails instead.
    const int tab = record.tab == kEveryTab ? -1 : record.tab;
    // Equal is allowed, as neighbours share a tab; only a step back fails. This order is what
    // makes a lookup of 180 to 183 find the controls of tab 4 before those of tab 8.
    EXPECT_GE(tab, last) << record.id;
    last = tab;
  }
  std::map<int, int> per_tab;
  // Here the tab is counted under its raw value, so the records for every tab gather under 255 and
  // not under -1.
  for (const auto& record : control_table()) ++per_tab[record.tab];
  // The counts add up to the 186 of the test above, so a new control changes both. Comparing whole
  // maps also catches records on an unexpected tab, as their key would be one too many.
  const std::map<int, int> expected{{kEveryTab, 3}, {0, 39}, {1, 21}, {2, 20}, {3, 13}, {4, 17}, {5, 15},
                                    {6, 9},         {7, 3},  {8, 18}, {9, 8},  {10, 16}, {11, 4}};
  EXPECT_EQ(per_tab, expected);
}

TEST(ControlTable, LookupsFindTheFirstRecord) {
  struct Case {
    int id;
    std::string_view label;
    std::uint8_t tab;
    ControlKind kind;
  };
  // The first five cases are the ids that stand twice. Each must give the earlier record, so 184
  // is the "Demo" button on tab 3 and not the label on tab 8. The rest have one record each: a
  // label on every tab, a button with a host name in its label, and the trackbar.
  for (const auto& c : {Case{180, "DeckLink Mini Recorder", 4, ControlKind::Edit},
                        Case{181, "DeckLink Mini Monitor", 4, ControlKind::Edit}, Case{182, "X-USB", 4, ControlKind::Edit},
                        Case{183, "Koppla DeckLink", 4, ControlKind::Button}, Case{184, "Demo", 3, ControlKind::Button},
                        Case{2, "zintrax", kEveryTab, ControlKind::Label},
                        Case{197, "Öppna reporting.ccli.com", 9, ControlKind::Button},
                        Case{97, "", 3, ControlKind::Trackbar}}) {
    const auto* record = find_control_record(c.id);
    ASSERT_NE(record, nullptr) << c.id;
    EXPECT_EQ(record->label, c.label);
    EXPECT_EQ(record->tab, c.tab);
    EXPECT_EQ(record->kind, c.kind);
  }
  // 77 is a gap in the ids of tab 2, between 76 and 78, and stands for an id without a record. If
  // a new control takes this id, the test needs another gap.
  EXPECT_EQ(find_control_record(77), nullptr);
  EXPECT_EQ(tab_names()[8], "Översättning");
}

// Each named control with the record it names (its tab, kind and label).
struct NamedControl {
  std::int32_t id;
  std::string_view name;
  // Needed beside the id to pick one record of a doubled id: 180 is an edit on tab 4 and a button
  // on tab 8.
  std::uint8_t tab;
  ControlKind kind;
  // Compared as exact text, so rewording a label in the table means rewording it here too.
  std::string_view label;
};
// Each row takes its id from the constant and states what the record should be, so a constant
// whose number moves is noticed when tab, kind or label no longer match. Rows follow the tabs in
// order, and one test depends on this: it expects the tab 4 name of a shared id before the tab 8
// name. Headings such as "Salen" have no row, since labels need no name.
constexpr NamedControl kNamedControls[] = {
    {kTabList, "kTabList", kEveryTab, ControlKind::ListBox, ""},
    {kStatusLabel, "kStatusLabel", kEveryTab, ControlKind::Label, "zintrax"},
    {kRefreshButton, "kRefreshButton", kEveryTab, ControlKind::Button, "Uppdatera"},
    {kPreviousButton, "kPreviousButton", 0, ControlKind::Button, "Föregående"},
    {kNextButton, "kNextButton", 0, ControlKind::Button, "Ta nästa"},
    {kBlankButton, "kBlankButton", 0, ControlKind::Button, "Blank"},
    {kLiveButton, "kLiveButton", 0, ControlKind::Button, "Live"},
    {kRemoveButton, "kRemoveButton", 0, ControlKind::Button, "Ta bort"},
    {kGotoButton, "kGotoButton", 0, ControlKind::Button, "Gå till"},
    {kServiceHeaderLabel, "kServiceHeaderLabel", 0, ControlKind::Label, ""},
    {kRunningOrderList, "kRunningOrderList", 0, ControlKind::ListBox, ""},
    {kLiveText, "kLiveText", 0, ControlKind::ReadOnlyText, ""},
    {kPreviewText, "kPreviewText", 0, ControlKind::ReadOnlyText, ""},
    {kOpenProjectorButton, "kOpenProjectorButton", 0, ControlKind::Button, "Öppna projektor"},
    {kOpenStageButton, "kOpenStageButton", 0, ControlKind::Button, "Öppna stage"},
    {kOpenTvButton, "kOpenTvButton", 0, ControlKind::Button, "Öppna TV"},
    {kOpenCameraButton, "kOpenCameraButton", 0, ControlKind::Button, "Mobilkamera"},
    {kTitleEdit, "kTitleEdit", 0, ControlKind::Edit, ""},
    {kSetTitleButton, "kSetTitleButton", 0, ControlKind::Button, "Sätt titel"},
    {kClipStartEdit, "kClipStartEdit", 0, ControlKind::Edit, ""},
    {kClipEndEdit, "kClipEndEdit", 0, ControlKind::Edit, ""},
    {kSetClipButton, "kSetClipButton", 0, ControlKind::Button, "Sätt klipp"},
    {kPackageFileEdit, "kPackageFileEdit", 0, ControlKind::Edit, ""},
    {kSavePackageButton, "kSavePackageButton", 0, ControlKind::Button, "Spara .zinxz"},
    {kOpenPackageButton, "kOpenPackageButton", 0, ControlKind::Button, "Öppna paket"},
    {kMediaBackButton, "kMediaBackButton", 0, ControlKind::Button, "⏪ −10 s"},
    {kMediaPlayPauseButton, "kMediaPlayPauseButton", 0, ControlKind::Button, "⏯ Spela/paus"},
    {kMediaStopButton, "kMediaStopButton", 0, ControlKind::Button, "⏹ Stopp"},
    {kMediaForwardButton, "kMediaForwardButton", 0, ControlKind::Button, "+10 s ⏩"},
    {kMediaLoopButton, "kMediaLoopButton", 0, ControlKind::Button, "Loop"},
    {kMediaHalfSpeedButton, "kMediaHalfSpeedButton", 0, ControlKind::Button, "0,5×"},
    {kMediaNormalSpeedButton, "kMediaNormalSpeedButton", 0, ControlKind::Button, "1×"},
    {kMediaOneAndAHalfSpeedButton, "kMediaOneAndAHalfSpeedButton", 0, ControlKind::Button, "1,5×"},
    {kMediaDoubleSpeedButton, "kMediaDoubleSpeedButton", 0, ControlKind::Button, "2×"},
    {kMediaLineLabel, "kMediaLineLabel", 0, ControlKind::Label, ""},
    {kSubtitleFileEdit, "kSubtitleFileEdit", 0, ControlKind::Edit, ""},
    {kAddSubtitleButton, "kAddSubtitleButton", 0, ControlKind::Button, "Lägg till undertext"},
    {kSubtitlesOnOffButton, "kSubtitlesOnOffButton", 0, ControlKind::Button, "Undertext på/av"},
    {kRemoveSubtitleButton, "kRemoveSubtitleButton", 0, ControlKind::Button, "Ta bort undertext"},
    {kSongSearchEdit, "kSongSearchEdit", 1, ControlKind::Edit, ""},
    {kSearchSongsButton, "kSearchSongsButton", 1, ControlKind::Button, "Sök sång"},
    {kSongList, "kSongList", 1, ControlKind::ListBox, ""},
    {kAddSongButton, "kAddSongButton", 1, ControlKind::Button, "Lägg till i gudstjänsten"},
    {kOpenSongButton, "kOpenSongButton", 1, ControlKind::Button, "Öppna sång"},
    {kSongTitleEdit, "kSongTitleEdit", 1, ControlKind::Edit, ""},
    {kSongAuthorEdit, "kSongAuthorEdit", 1, ControlKind::Edit, ""},
    {kSongCcliEdit, "kSongCcliEdit", 1, ControlKind::Edit, ""},
    {kSongLyricsEdit, "kSongLyricsEdit", 1, ControlKind::MultiLineEdit, ""},
    {kSaveSongButton, "kSaveSongButton", 1, ControlKind::Button, "Spara sång"},
    {kNewSongButton, "kNewSongButton", 1, ControlKind::Button, "Ny sång"},
    {kMediaTypeEdit, "kMediaTypeEdit", 1, ControlKind::Edit, "video"},
    {kMediaSearchEdit, "kMediaSearchEdit", 1, ControlKind::Edit, ""},
    {kSearchMediaButton, "kSearchMediaButton", 1, ControlKind::Button, "Sök media"},
    {kMediaList, "kMediaList", 1, ControlKind::ListBox, ""},
    {kAddMediaButton, "kAddMediaButton", 1, ControlKind::Button, "Lägg till media"},
    {kLibraryFileEdit, "kLibraryFileEdit", 1, ControlKind::Edit, ""},
    {kAddLibraryFileButton, "kAddLibraryFileButton", 1, ControlKind::Button, "Lägg in fil"},
    {kZintraFileEdit, "kZintraFileEdit", 1, ControlKind::Edit, ""},
    {kImportZintraButton, "kImportZintraButton", 1, ControlKind::Button, "Importera Zintra"},
    {kLibraryText, "kLibraryText", 1, ControlKind::ReadOnlyText, "Läser sångbiblioteket…"},
    {kPassageEdit, "kPassageEdit", 2, ControlKind::Edit, "Joh 3:16"},
    {kAddPassageButton, "kAddPassageButton", 2, ControlKind::Button, "Lägg till i gudstjänsten"},
    {kShowPassageLiveButton, "kShowPassageLiveButton", 2, ControlKind::Button, "Visa live"},
    {kPreviousVerseButton, "kPreviousVerseButton", 2, ControlKind::Button, "Föregående vers"},
    {kNextVerseButton, "kNextVerseButton", 2, ControlKind::Button, "Nästa vers"},
    {kNextChapterButton, "kNextChapterButton", 2, ControlKind::Button, "Nästa kapitel"},
    {kOpenBiblePanelButton, "kOpenBiblePanelButton", 2, ControlKind::Button, "Sök och importera i webbpanelen"},
    {kBibleSelectionEdit, "kBibleSelectionEdit", 2, ControlKind::Edit, ""},
    {kSelectBiblesButton, "kSelectBiblesButton", 2, ControlKind::Button, "Välj biblar att visa"},
    {kBibleListText, "kBibleListText", 2, ControlKind::ReadOnlyText, ""},
    {kBibleFileEdit, "kBibleFileEdit", 2, ControlKind::Edit, ""},
    {kBibleNameEdit, "kBibleNameEdit", 2, ControlKind::Edit, ""},
    {kBibleLanguageEdit, "kBibleLanguageEdit", 2, ControlKind::Edit, ""},
    {kBibleCopyrightEdit, "kBibleCopyrightEdit", 2, ControlKind::Edit, ""},
    {kImportBibleButton, "kImportBibleButton", 2, ControlKind::Button, "Importera bibel"},
    {kMixerHostEdit, "kMixerHostEdit", 3, ControlKind::Edit, ""},
    {kConnectMixerButton, "kConnectMixerButton", 3, ControlKind::Button, "Anslut"},
    {kDisconnectMixerButton, "kDisconnectMixerButton", 3, ControlKind::Button, "Koppla från"},
    {kMixerDemoButton, "kMixerDemoButton", 3, ControlKind::Button, "Demo"},
    {kChannelEdit, "kChannelEdit", 3, ControlKind::Edit, "3"},
    {kChooseChannelButton, "kChooseChannelButton", 3, ControlKind::Button, "Välj kanal"},
    {kChannelNameEdit, "kChannelNameEdit", 3, ControlKind::Edit, ""},
    {kSaveChannelNameButton, "kSaveChannelNameButton", 3, ControlKind::Button, "Spara namn"},
    {kGainFader, "kGainFader", 3, ControlKind::Trackbar, ""},
    {kSetGainButton, "kSetGainButton", 3, ControlKind::Button, "Sätt gain"},
    {kMixbusEdit, "kMixbusEdit", 3, ControlKind::Edit, ""},
    {kOptimizeVoiceButton, "kOptimizeVoiceButton", 3, ControlKind::Button, "Optimera Talljud (HPF + Gate + Komp)"},
    {kMixerText, "kMixerText", 3, ControlKind::ReadOnlyText, ""},
    {kDeckLinkInputEdit, "kDeckLinkInputEdit", 4, ControlKind::Edit, "DeckLink Mini Recorder"},
    {kSdiOutputEdit, "kSdiOutputEdit", 4, ControlKind::Edit, "DeckLink Mini Monitor"},
    {kX32AudioEdit, "kX32AudioEdit", 4, ControlKind::Edit, "X-USB"},
    {kConnectHardwareButton, "kConnectHardwareButton", 4, ControlKind::Button, "Koppla DeckLink"},
    {kStreamText, "kStreamText", 4, ControlKind::ReadOnlyText, "Bildmixer (1x SDI + 2x mobiler + X32)"},
    {kStartStreamButton, "kStartStreamButton", 4, ControlKind::Button, "Starta sändning"},
    {kStopStreamButton, "kStopStreamButton", 4, ControlKind::Button, "Stoppa"},
    {kCameraOneButton, "kCameraOneButton", 4, ControlKind::Button, "Kamera 1"},
    {kCameraTwoButton, "kCameraTwoButton", 4, ControlKind::Button, "Kamera 2"},
    {kCameraThreeButton, "kCameraThreeButton", 4, ControlKind::Button, "Kamera 3"},
    {kRoomEdit, "kRoomEdit", 4, ControlKind::Edit, "foaje"},
    {kRoomMessageEdit, "kRoomMessageEdit", 4, ControlKind::Edit, ""},
    {kRoomChildEdit, "kRoomChildEdit", 4, ControlKind::Edit, ""},
    {kSendRoomNoticeButton, "kSendRoomNoticeButton", 4, ControlKind::Button, "Rumsmeddelande"},
    {kProgramText, "kProgramText", 4, ControlKind::ReadOnlyText, ""},
    {kStartProgramButton, "kStartProgramButton", 4, ControlKind::Button, "Starta slide-MP4"},
    {kStopProgramButton, "kStopProgramButton", 4, ControlKind::Button, "Stoppa slide-MP4"},
    {kNdiText, "kNdiText", 5, ControlKind::ReadOnlyText, ""},
    {kNdiNameEdit, "kNdiNameEdit", 5, ControlKind::Edit, "zintrax"},
    {kStartNdiButton, "kStartNdiButton", 5, ControlKind::Button, "Starta NDI-sändning"},
    {kStopNdiButton, "kStopNdiButton", 5, ControlKind::Button, "Stoppa sändning"},
    {kNdiSourceEdit, "kNdiSourceEdit", 5, ControlKind::Edit, ""},
    {kReceiveNdiButton, "kReceiveNdiButton", 5, ControlKind::Button, "Ta emot"},
    {kDisconnectNdiButton, "kDisconnectNdiButton", 5, ControlKind::Button, "Koppla från"},
    {kNdiHdrEdit, "kNdiHdrEdit", 5, ControlKind::Edit, "sdr"},
    {kSetHdrButton, "kSetHdrButton", 5, ControlKind::Button, "Sätt HDR"},
    {kNdiLayoutEdit, "kNdiLayoutEdit", 5, ControlKind::Edit, "full"},
    {kSetLayoutButton, "kSetLayoutButton", 5, ControlKind::Button, "Sätt layout"},
    {kWanOnButton, "kWanOnButton", 5, ControlKind::Button, "WAN på"},
    {kWanOffButton, "kWanOffButton", 5, ControlKind::Button, "WAN av"},
    {kExtraIpsEdit, "kExtraIpsEdit", 5, ControlKind::Edit, ""},
    {kSaveExtraIpsButton, "kSaveExtraIpsButton", 5, ControlKind::Button, "Spara extra IP"},
    {kObsText, "kObsText", 6, ControlKind::ReadOnlyText, "OBS-lösenord läses bara från ZINTRA_OBS_PASSWORD."},
    {kObsUrlEdit, "kObsUrlEdit", 6, ControlKind::Edit, ""},
    {kConfigureObsButton, "kConfigureObsButton", 6, ControlKind::Button, "Konfigurera OBS"},
    {kObsSceneEdit, "kObsSceneEdit", 6, ControlKind::Edit, ""},
    {kSetSceneButton, "kSetSceneButton", 6, ControlKind::Button, "Sätt scen"},
    {kFollowSceneButton, "kFollowSceneButton", 6, ControlKind::Button, "Följ scen"},
    {kUnfollowSceneButton, "kUnfollowSceneButton", 6, ControlKind::Button, "Följ inte"},
    {kObsScriptButton, "kObsScriptButton", 6, ControlKind::Button, "Hämta OBS-skript"},
    {kRecordText, "kRecordText", 7, ControlKind::ReadOnlyText, ""},
    {kStartRecordingButton, "kStartRecordingButton", 7, ControlKind::Button, "Starta inspelning"},
    {kStopRecordingButton, "kStopRecordingButton", 7, ControlKind::Button, "Stoppa inspelning"},
    {kTranslateText, "kTranslateText", 8, ControlKind::ReadOnlyText, ""},
    {kTranslateApiEdit, "kTranslateApiEdit", 8, ControlKind::Edit, ""},
    {kQrAddressEdit, "kQrAddressEdit", 8, ControlKind::Edit, ""},
    {kApiKeyEdit, "kApiKeyEdit", 8, ControlKind::Edit, ""},
    {kWhisperKeyEdit, "kWhisperKeyEdit", 8, ControlKind::Edit, ""},
    {kSaveTranslateButton, "kSaveTranslateButton", 8, ControlKind::Button, "Spara översättning"},
    {kSourceLanguageEdit, "kSourceLanguageEdit", 8, ControlKind::Edit, "sv"},
    {kCaptionLineEdit, "kCaptionLineEdit", 8, ControlKind::Edit, ""},
    {kSendLineButton, "kSendLineButton", 8, ControlKind::Button, "Skicka rad"},
    {kTargetLanguageEdit, "kTargetLanguageEdit", 8, ControlKind::Edit, "fa"},
    {kTranslateSlidesButton, "kTranslateSlidesButton", 8, ControlKind::Button, "Översätt slides"},
    {kListenButton, "kListenButton", 8, ControlKind::Button, "Lyssna 6 s"},
    {kCcliText, "kCcliText", 9, ControlKind::ReadOnlyText, ""},
    {kCcliLicenseEdit, "kCcliLicenseEdit", 9, ControlKind::Edit, ""},
    {kChurchNameEdit, "kChurchNameEdit", 9, ControlKind::Edit, ""},
    {kReportUrlEdit, "kReportUrlEdit", 9, ControlKind::Edit, ""},
    {kSaveCcliButton, "kSaveCcliButton", 9, ControlKind::Button, "Spara CCLI"},
    {kSaveCsvButton, "kSaveCsvButton", 9, ControlKind::Button, "Spara CSV"},
    {kSubmitReportButton, "kSubmitReportButton", 9, ControlKind::Button, "Skicka rapport"},
    {kOpenCcliSiteButton, "kOpenCcliSiteButton", 9, ControlKind::Button, "Öppna reporting.ccli.com"},
    {kHallText, "kHallText", 10, ControlKind::ReadOnlyText, ""},
    {kBackgroundColourEdit, "kBackgroundColourEdit", 10, ControlKind::Edit, "#000000"},
    {kTextColourEdit, "kTextColourEdit", 10, ControlKind::Edit, "#ffffff"},
    {kAccentColourEdit, "kAccentColourEdit", 10, ControlKind::Edit, "#c9a227"},
    {kFontEdit, "kFontEdit", 10, ControlKind::Edit, "serif"},
    {kBackgroundDimEdit, "kBackgroundDimEdit", 10, ControlKind::Edit, "45"},
    {kMarginXEdit, "kMarginXEdit", 10, ControlKind::Edit, "8"},
    {kMarginYEdit, "kMarginYEdit", 10, ControlKind::Edit, "6"},
    {kTextShadowEdit, "kTextShadowEdit", 10, ControlKind::Edit, "18"},
    {kLinesPerSlideEdit, "kLinesPerSlideEdit", 10, ControlKind::Edit, "0"},
    {kCharsPerLineEdit, "kCharsPerLineEdit", 10, ControlKind::Edit, "0"},
    {kSaveThemeButton, "kSaveThemeButton", 10, ControlKind::Button, "Spara tema"},
    {kAlertEdit, "kAlertEdit", 10, ControlKind::Edit, ""},
    {kSetAlertButton, "kSetAlertButton", 10, ControlKind::Button, "Sätt meddelande"},
    {kChordsUpButton, "kChordsUpButton", 10, ControlKind::Button, "Ackord +"},
    {kChordsDownButton, "kChordsDownButton", 10, ControlKind::Button, "Ackord −"},
    {kBackupFileEdit, "kBackupFileEdit", 11, ControlKind::Edit, ""},
    {kSaveBackupButton, "kSaveBackupButton", 11, ControlKind::Button, "Spara backup"},
    {kRestoreBackupButton, "kRestoreBackupButton", 11, ControlKind::Button, "Återställ backup"},
};

// Two names share an id only where the table holds the id twice, each naming the record of its own
// tab: the stream tab's DeckLink and SDI edits and the translation tab's two buttons.
constexpr bool names_share_only_the_doubled_ids() {
  for (const auto& one : kNamedControls) {
    for (const auto& other : kNamedControls) {
      // Comparing addresses skips the row itself and nothing else. Comparing contents would also
      // skip a row entered twice, which the next line has to reject.
      if (&one == &other || one.id != other.id) continue;
      // Two names with one id pass only if they lie on different tabs and the id is 180 or 181.
      // Ids 182 to 184 also have two records, but the second of each is a label without a name, so
      // a second name for one of them fails here.
      if (one.tab == other.tab || (one.id != kDeckLinkInputEdit && one.id != kSdiOutputEdit)) return false;
    }
  }
  return true;
}
static_assert(names_share_only_the_doubled_ids());

TEST(ControlIds, EachNameIsTheTablesControlOfItsTabKindAndLabel) {
  const auto table = control_table();
  for (const auto& named : kNamedControls) {
    // Searches by id and tab and not with find_control_record, which would give the DeckLink edit
    // for kTranslateSlidesButton, as both have id 180. The tab settles it, since no id stands
    // twice on one tab.
    const auto record = std::find_if(table.begin(), table.end(), [&named](const ControlSpec& control) {
      return control.id == named.id && control.tab == named.tab;
    });
    // Ends the whole test at the first name without a record, because the end iterator must not be
    // read below. Wrong kinds and labels do not end it, so one run can report several.
    ASSERT_NE(record, table.end()) << named.name;
    EXPECT_EQ(record->kind, named.kind) << named.name;
    EXPECT_EQ(record->label, named.label) << named.name;
  }
}

TEST(ControlIds, NoTwoNamesShareAnIdButTheTwoTheTableHoldsTwice) {
  std::map<std::int32_t, std::vector<std::string_view>> names_by_id;
  // Names are added in list order, so a shared id holds the name on the lower tab first. The
  // expected vectors below depend on that.
  for (const auto& named : kNamedControls) names_by_id[named.id].push_back(named.name);
  std::map<std::int32_t, std::vector<std::string_view>> shared;
  for (const auto& [id, names] : names_by_id) {
    if (names.size() > 1) shared[id] = names;
  }
  // The compile-time check permits these two pairs; this test requires them. If one of the
  // constants got a new, unused number, its pair would vanish from the map and the comparison
  // would fail, though the static assertion would still hold.
  const std::map<std::int32_t, std::vector<std::string_view>> expected{
      {180, {"kDeckLinkInputEdit", "kTranslateSlidesButton"}}, {181, {"kSdiOutputEdit", "kListenButton"}}};
  EXPECT_EQ(shared, expected);
  // Read and written, the shared ids are the stream tab's edits (a lookup takes the first record).
  for (const std::int32_t id : {kDeckLinkInputEdit, kSdiOutputEdit}) {
    ASSERT_NE(find_control_record(id), nullptr);
    // Tab 4 comes before tab 8 in the table, so the lookup gives the edits. The buttons with the
    // same ids, kTranslateSlidesButton and kListenButton, are not reached through
    // find_control_record.
    EXPECT_EQ(find_control_record(id)->tab, 4);
    EXPECT_EQ(find_control_record(id)->kind, ControlKind::Edit);
  }
}

TEST(ControlIds, EachTabNameIsTheTabOfItsIndex) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {kServiceTab, "Gudstjänst"}, {kLibraryTab, "Bibliotek"},      {kBibleTab, "Bibel"}, {kMixerTab, "Mixer"},
      {kStreamTab, "Sändning"},    {kNdiTab, "NDI"},                {kObsTab, "OBS"},     {kRecordTab, "Inspelning"},
      {kTranslateTab, "Översättning"}, {kCcliTab, "CCLI"},          {kHallTab, "Sal"},    {kBackupTab, "Backup"},
  };
  // Twelve cases for twelve tabs. As their names all differ, two constants with the same number
  // could not both pass, so each tab is covered once.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kTabCount));
  // int{tab} makes the message show a number, as a std::uint8_t streamed directly would print as a
  // character.
  for (const auto& [tab, name] : cases) EXPECT_EQ(tab_names()[tab], name) << int{tab};
}

TEST(ControlIds, EveryControlTheOperatorUsesHasAName) {
  // The key is the pair of id and tab. With the id alone, kDeckLinkInputEdit would count as a name
  // for the "Översätt slides" button too, as both are 180.
  std::set<std::pair<std::int32_t, std::uint8_t>> named;
  for (const auto& control : kNamedControls) named.insert({control.id, control.tab});
  for (const auto& record : control_table()) {
    // Labels and read-only texts may go without a name. Buttons, both kinds of edit, list boxes
    // and the trackbar must have one.
    if (record.kind == ControlKind::Label || record.kind == ControlKind::ReadOnlyText) continue;
    // This is the way back from the earlier test, which finds a record for each name. A new button
    // without a row in kNamedControls fails here, and the message gives its id and label.
    EXPECT_TRUE(named.contains({record.id, record.tab})) << record.id << " " << record.label;
  }
}

}  // namespace
}  // namespace zx::window
