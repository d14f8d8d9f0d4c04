/*
 * Gives the window's code fixed numbers for its tabs and controls, with no logic and no state of
 * its own. There are two families: 8-bit tab indexes that count up from 0, and 32-bit control ids
 * that identify a single control. The values have to agree with the control table, so a number
 * changed on one side must change on the other. Since each constant is inline constexpr, the
 * header can be included in many source files, and the names work in constant expressions such as
 * case labels.
 */
#pragma once
// The names of the controls the window addresses: each control of the control table by what it is.
// The table (control_table.cpp) places them; an id names the first record that holds it, so the
// two ids the stream and the translation tabs share name an edit of the stream tab when read or
// written, and a button of the translation tab when pressed.
#include <cstdint>

namespace zx::window {

// The tabs by their index (the row of the tab list, the tab of a control record).
inline constexpr std::uint8_t kServiceTab = 0;
// The indexes run from 0 without a gap because each is also a row position. A tab inserted at 4
// would push kStreamTab to 5 and each later tab up by one, ending with kBackupTab at 12, and the
// tab list and the control records would have to move with them.
inline constexpr std::uint8_t kLibraryTab = 1;
inline constexpr std::uint8_t kBibleTab = 2;
inline constexpr std::uint8_t kMixerTab = 3;
inline constexpr std::uint8_t kStreamTab = 4;
inline constexpr std::uint8_t kNdiTab = 5;
inline constexpr std::uint8_t kObsTab = 6;
inline constexpr std::uint8_t kRecordTab = 7;
inline constexpr std::uint8_t kTranslateTab = 8;
inline constexpr std::uint8_t kCcliTab = 9;
inline constexpr std::uint8_t kHallTab = 10;
// The highest index, so there are twelve tabs, 0 to 11. No constant holds the count; a tab added
// after this one leaves the other indexes as they are.
inline constexpr std::uint8_t kBackupTab = 11;

// Every tab.
inline constexpr std::int32_t kTabList = 1;
// Ids and tab indexes overlap in value: this is 2, and so is kBibleTab. A tab index converts
// silently to a 32-bit id, so the compiler does not catch one passed in place of the other.
inline constexpr std::int32_t kStatusLabel = 2;
inline constexpr std::int32_t kRefreshButton = 3;

// "Gudstjänst".
inline constexpr std::int32_t kPreviousButton = 10;
inline constexpr std::int32_t kNextButton = 11;
inline constexpr std::int32_t kBlankButton = 12;
inline constexpr std::int32_t kLiveButton = 13;
inline constexpr std::int32_t kRemoveButton = 14;
// The constants are listed by topic, not by number: 30 stands between 14 and 15 here. Look through
// the whole header, not just the neighbouring lines, before taking a number as free.
inline constexpr std::int32_t kGotoButton = 30;
inline constexpr std::int32_t kServiceHeaderLabel = 15;
inline constexpr std::int32_t kRunningOrderList = 16;
inline constexpr std::int32_t kLiveText = 17;
inline constexpr std::int32_t kPreviewText = 33;
inline constexpr std::int32_t kOpenProjectorButton = 18;
inline constexpr std::int32_t kOpenStageButton = 19;
inline constexpr std::int32_t kOpenTvButton = 20;
inline constexpr std::int32_t kOpenCameraButton = 21;
inline constexpr std::int32_t kTitleEdit = 22;
inline constexpr std::int32_t kSetTitleButton = 23;
inline constexpr std::int32_t kClipStartEdit = 24;
inline constexpr std::int32_t kClipEndEdit = 25;
inline constexpr std::int32_t kSetClipButton = 26;
inline constexpr std::int32_t kPackageFileEdit = 27;
inline constexpr std::int32_t kSavePackageButton = 28;
inline constexpr std::int32_t kOpenPackageButton = 29;
// The fourteen ids 300 to 313 belong to this tab but lie far from its others. Numbered on from 33
// they would have reached 40 to 47, which the library tab uses.
inline constexpr std::int32_t kMediaBackButton = 300;
inline constexpr std::int32_t kMediaPlayPauseButton = 301;
inline constexpr std::int32_t kMediaStopButton = 302;
inline constexpr std::int32_t kMediaForwardButton = 303;
inline constexpr std::int32_t kMediaLoopButton = 304;
inline constexpr std::int32_t kMediaHalfSpeedButton = 305;
inline constexpr std::int32_t kMediaNormalSpeedButton = 306;
inline constexpr std::int32_t kMediaOneAndAHalfSpeedButton = 307;
inline constexpr std::int32_t kMediaDoubleSpeedButton = 308;
inline constexpr std::int32_t kMediaLineLabel = 309;
inline constexpr std::int32_t kSubtitleFileEdit = 310;
inline constexpr std::int32_t kAddSubtitleButton = 311;
inline constexpr std::int32_t kSubtitlesOnOffButton = 312;
inline constexpr std::int32_t kRemoveSubtitleButton = 313;

// "Bibliotek".
inline constexpr std::int32_t kSongSearchEdit = 40;
inline constexpr std::int32_t kSearchSongsButton = 41;
// All control ids have the same type, so the ending of the name (List, Edit, Button, Text, Label,
// Fader) is the one hint here of what kind of control an id stands for.
inline constexpr std::int32_t kSongList = 42;
inline constexpr std::int32_t kAddSongButton = 43;
inline constexpr std::int32_t kOpenSongButton = 44;
inline constexpr std::int32_t kSongTitleEdit = 45;
inline constexpr std::int32_t kSongAuthorEdit = 46;
inline constexpr std::int32_t kSongCcliEdit = 47;
inline constexpr std::int32_t kSongLyricsEdit = 48;
inline constexpr std::int32_t kSaveSongButton = 49;
inline constexpr std::int32_t kNewSongButton = 50;
inline constexpr std::int32_t kMediaTypeEdit = 51;
inline constexpr std::int32_t kMediaSearchEdit = 52;
inline constexpr std::int32_t kSearchMediaButton = 53;
inline constexpr std::int32_t kMediaList = 54;
inline constexpr std::int32_t kAddMediaButton = 55;
inline constexpr std::int32_t kLibraryFileEdit = 56;
inline constexpr std::int32_t kAddLibraryFileButton = 57;
inline constexpr std::int32_t kZintraFileEdit = 58;
inline constexpr std::int32_t kImportZintraButton = 59;
inline constexpr std::int32_t kLibraryText = 60;

// "Bibel".
inline constexpr std::int32_t kPassageEdit = 70;
inline constexpr std::int32_t kAddPassageButton = 71;
// Five buttons of this tab, 225 to 228 and 234, lie outside its 70 to 81 run. A range test on the
// id would miss them, so an id does not tell which tab it belongs to.
inline constexpr std::int32_t kShowPassageLiveButton = 225;
inline constexpr std::int32_t kPreviousVerseButton = 226;
inline constexpr std::int32_t kNextVerseButton = 227;
inline constexpr std::int32_t kNextChapterButton = 228;
inline constexpr std::int32_t kOpenBiblePanelButton = 234;
inline constexpr std::int32_t kBibleSelectionEdit = 72;
inline constexpr std::int32_t kSelectBiblesButton = 73;
inline constexpr std::int32_t kBibleListText = 74;
inline constexpr std::int32_t kBibleFileEdit = 75;
inline constexpr std::int32_t kBibleNameEdit = 76;
// The numbering skips 77, and 80 further down. A loop from 70 to 81 would therefore meet values
// that have no name here.
inline constexpr std::int32_t kBibleLanguageEdit = 78;
inline constexpr std::int32_t kBibleCopyrightEdit = 79;
inline constexpr std::int32_t kImportBibleButton = 81;

// "Mixer".
inline constexpr std::int32_t kMixerHostEdit = 90;
inline constexpr std::int32_t kConnectMixerButton = 91;
inline constexpr std::int32_t kDisconnectMixerButton = 92;
// A mixer id that directly follows the stream tab's 180 to 183, another case where the number does
// not show the tab.
inline constexpr std::int32_t kMixerDemoButton = 184;
inline constexpr std::int32_t kChannelEdit = 93;
inline constexpr std::int32_t kChooseChannelButton = 94;
inline constexpr std::int32_t kChannelNameEdit = 95;
inline constexpr std::int32_t kSaveChannelNameButton = 96;
inline constexpr std::int32_t kGainFader = 97;
inline constexpr std::int32_t kSetGainButton = 98;
inline constexpr std::int32_t kMixbusEdit = 99;
inline constexpr std::int32_t kOptimizeVoiceButton = 100;
inline constexpr std::int32_t kMixerText = 101;

// "Sändning".
inline constexpr std::int32_t kDeckLinkInputEdit = 180;
// Shares 181 with kListenButton, as kDeckLinkInputEdit shares 180 with kTranslateSlidesButton.
// Reading or writing by these ids reaches the edits just as long as their records come before
// those of the buttons in the table.
inline constexpr std::int32_t kSdiOutputEdit = 181;
// The sharing ends at 181: 182 and 183 each have one name in this header.
inline constexpr std::int32_t kX32AudioEdit = 182;
inline constexpr std::int32_t kConnectHardwareButton = 183;
inline constexpr std::int32_t kStreamText = 110;
inline constexpr std::int32_t kStartStreamButton = 111;
inline constexpr std::int32_t kStopStreamButton = 112;
inline constexpr std::int32_t kCameraOneButton = 113;
inline constexpr std::int32_t kCameraTwoButton = 114;
inline constexpr std::int32_t kCameraThreeButton = 115;
inline constexpr std::int32_t kRoomEdit = 116;
inline constexpr std::int32_t kRoomMessageEdit = 117;
inline constexpr std::int32_t kRoomChildEdit = 118;
inline constexpr std::int32_t kSendRoomNoticeButton = 119;
inline constexpr std::int32_t kProgramText = 120;
inline constexpr std::int32_t kStartProgramButton = 121;
inline constexpr std::int32_t kStopProgramButton = 122;

// "NDI".
inline constexpr std::int32_t kNdiText = 130;
inline constexpr std::int32_t kNdiNameEdit = 131;
inline constexpr std::int32_t kStartNdiButton = 132;
inline constexpr std::int32_t kStopNdiButton = 133;
inline constexpr std::int32_t kNdiSourceEdit = 134;
inline constexpr std::int32_t kReceiveNdiButton = 135;
inline constexpr std::int32_t kDisconnectNdiButton = 136;
inline constexpr std::int32_t kNdiHdrEdit = 137;
inline constexpr std::int32_t kSetHdrButton = 138;
inline constexpr std::int32_t kNdiLayoutEdit = 139;
inline constexpr std::int32_t kSetLayoutButton = 140;
inline constexpr std::int32_t kWanOnButton = 141;
inline constexpr std::int32_t kWanOffButton = 142;
inline constexpr std::int32_t kExtraIpsEdit = 143;
inline constexpr std::int32_t kSaveExtraIpsButton = 144;

// "OBS".
inline constexpr std::int32_t kObsText = 150;
inline constexpr std::int32_t kObsUrlEdit = 151;
inline constexpr std::int32_t kConfigureObsButton = 152;
inline constexpr std::int32_t kObsSceneEdit = 153;
inline constexpr std::int32_t kSetSceneButton = 154;
inline constexpr std::int32_t kFollowSceneButton = 155;
inline constexpr std::int32_t kUnfollowSceneButton = 156;
// Continues from the Bible tab's 234, not from this tab's 156.
inline constexpr std::int32_t kObsScriptButton = 235;

// "Inspelning".
inline constexpr std::int32_t kRecordText = 160;
inline constexpr std::int32_t kStartRecordingButton = 161;
inline constexpr std::int32_t kStopRecordingButton = 162;

// "Översättning".
inline constexpr std::int32_t kTranslateText = 170;
inline constexpr std::int32_t kTranslateApiEdit = 171;
// The order of the lines differs from the order of the numbers: 174 comes before 172 and 173.
inline constexpr std::int32_t kQrAddressEdit = 174;
inline constexpr std::int32_t kApiKeyEdit = 172;
inline constexpr std::int32_t kWhisperKeyEdit = 173;
inline constexpr std::int32_t kSaveTranslateButton = 175;
inline constexpr std::int32_t kSourceLanguageEdit = 176;
inline constexpr std::int32_t kCaptionLineEdit = 177;
inline constexpr std::int32_t kSendLineButton = 178;
inline constexpr std::int32_t kTargetLanguageEdit = 179;
// Equal to kDeckLinkInputEdit, so the two names cannot both be case labels in one switch, and
// comparing ids cannot tell them apart. What tells them apart is whether the id arrives from a
// press or is used to read or write.
inline constexpr std::int32_t kTranslateSlidesButton = 180;
inline constexpr std::int32_t kListenButton = 181;

// "CCLI".
inline constexpr std::int32_t kCcliText = 190;
inline constexpr std::int32_t kCcliLicenseEdit = 191;
inline constexpr std::int32_t kChurchNameEdit = 192;
inline constexpr std::int32_t kReportUrlEdit = 193;
inline constexpr std::int32_t kSaveCcliButton = 194;
inline constexpr std::int32_t kSaveCsvButton = 195;
inline constexpr std::int32_t kSubmitReportButton = 196;
inline constexpr std::int32_t kOpenCcliSiteButton = 197;

// "Sal".
inline constexpr std::int32_t kHallText = 200;
inline constexpr std::int32_t kBackgroundColourEdit = 201;
inline constexpr std::int32_t kTextColourEdit = 202;
inline constexpr std::int32_t kAccentColourEdit = 203;
inline constexpr std::int32_t kFontEdit = 204;
inline constexpr std::int32_t kBackgroundDimEdit = 205;
inline constexpr std::int32_t kMarginXEdit = 206;
inline constexpr std::int32_t kMarginYEdit = 207;
inline constexpr std::int32_t kTextShadowEdit = 208;
inline constexpr std::int32_t kLinesPerSlideEdit = 209;
inline constexpr std::int32_t kCharsPerLineEdit = 210;
inline constexpr std::int32_t kSaveThemeButton = 211;
inline constexpr std::int32_t kAlertEdit = 212;
inline constexpr std::int32_t kSetAlertButton = 213;
inline constexpr std::int32_t kChordsUpButton = 214;
inline constexpr std::int32_t kChordsDownButton = 215;

// "Backup".
inline constexpr std::int32_t kBackupFileEdit = 221;
// After 223 just 224 is unnamed before the Bible tab's 225, so this group has little room to grow
// in sequence. Numbers above 313 are clear of every id in this header.
inline constexpr std::int32_t kSaveBackupButton = 222;
inline constexpr std::int32_t kRestoreBackupButton = 223;

}  // namespace zx::window
