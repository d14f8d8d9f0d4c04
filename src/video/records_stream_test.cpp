/*
 * Checks the two request readers from the outside: a body goes in, and either the record or the
 * exact refusal text comes out. The refusals share one table for both endpoints, where outcome
 * reduces a result to "ok" or its message, so that position and wording are compared together. The
 * other tests look at the values, above all at the difference between a member that was not given
 * and one that was given as false or as an empty list.
 */
#include "video/records_stream.h"

#include <gtest/gtest.h>

namespace zx::video {
namespace {



// Drops the record on success, so an "ok" row says that the body was accepted, not what was read
// from it.
template <class T>
std::string outcome(const Result<T, ReadError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// These two have the same signature, which lets a table row name its endpoint by a plain function
// pointer.
std::string ndi(std::string_view body) { return outcome(read_ndi_update_request(body)); }
std::string stream(std::string_view body) { return outcome(read_stream_config_request(body)); }

// Columns count from 1 and point at the last character read. In {"width": -1} the number fills
// columns 11 and 12, so the fault is at 12. Faults in a variant's own member come later than their
// place in the text: the repeated "kind" is reported at column 33, where its second key ends, but
// the repeated "device" at column 60, after the source and the bracket that closes the record.
TEST(StreamRequestRecords, Refusals) {
  // Some rows come in pairs that mark a border. [] is refused for the NDI record but accepted for
  // the stream record, whose array may hold up to 13 elements; the fourteenth, at column 65,
  // counts as trailing characters. A camera's on_air may be left out, but null is refused for it.
  // A capture source without a device gives column 30 both when a bracket follows and when a blank
  // and a comma do.
  const struct {
    std::string (*read)(std::string_view);
    std::string_view body;
    std::string_view outcome;
  } cases[] = {
      {ndi, "", "ok"},
      {ndi, "{}", "ok"},
      {ndi, "[]", "invalid length 0, expected struct NdiUpdateIn with 13 elements at line 1 column 2"},
      {ndi, "[true]", "invalid length 1, expected struct NdiUpdateIn with 13 elements at line 1 column 6"},
      {ndi, "{\"send\": \"ja\"}", "invalid type: string \"ja\", expected a boolean at line 1 column 13"},
      {stream, "", "ok"},
      {stream, "{}", "ok"},
      {stream, "[]", "ok"},
      {stream, "[null,null,[],null,null,null,null,null,null,null,null,null,null,1]",
       "trailing characters at line 1 column 65"},
      {stream, R"({"cameras": [{"id": 1, "label": "A", "source": {"kind": "test"}}]})",
       "missing field `video_delay_ms` at line 1 column 64"},
      {stream, R"({"cameras": [{"source": {"kind": "test"}}]})", "missing field `id` at line 1 column 41"},
      {stream, R"({"cameras": [{"id": 1, "label": "A", "source": {"kind": "test"}, "video_delay_ms": 0, "on_air": null}]})",
       "invalid type: null, expected a boolean at line 1 column 100"},
      {stream, R"({"cameras": [[1, "A", {"kind": "test"}]]})",
       "invalid length 3, expected struct CameraSlot with 5 elements at line 1 column 39"},
      {stream, R"({"cameras": [5]})", "invalid type: integer `5`, expected struct CameraSlot at line 1 column 14"},
      {stream, R"({"cameras": {}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {stream, R"({"cameras": [[1, "A", null, 0]]})",
       "invalid type: null, expected internally tagged enum CameraSource at line 1 column 26"},
      {stream, R"({"cameras": [[256, "A", {"kind": "test"}, 0]]})",
       "invalid value: integer `256`, expected u8 at line 1 column 17"},
      {stream, R"({"video": {"kind": "capture"}})", "missing field `device` at line 1 column 30"},
      {stream, R"({"video": {"kind": "capture"} , "fps": 25})", "missing field `device` at line 1 column 30"},
      {stream, R"({"video": "test"})", "invalid type: string \"test\", expected internally tagged enum VideoSource at line 1 column 16"},
      {stream, R"({"video": 1})", "invalid type: integer `1`, expected internally tagged enum VideoSource at line 1 column 11"},
      {stream, R"({"video": {"kind": 1}})", "invalid type: integer `1`, expected variant identifier at line 1 column 20"},
      {stream, R"({"video": {"kind": "test", "kind": "test"}})", "duplicate field `kind` at line 1 column 33"},
      {stream, R"({"video": {"device": "x"}})", "missing field `kind` at line 1 column 25"},
      {stream, R"({"video": []})", "missing field `kind` at line 1 column 12"},
      {stream, R"({"video": {"kind": "ndi"}})",
       "unknown variant `ndi`, expected one of `test`, `capture`, `decklink`, `url` at line 1 column 24"},
      {stream, R"({"audio": {"kind": "mic"}})",
       "unknown variant `mic`, expected `silent` or `device` at line 1 column 24"},
      {stream, R"({"video": ["test", 1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 22"},
      {stream, R"({"video": ["url"]})",
       "invalid length 0, expected struct variant VideoSource::RtspOrUrl with 1 element at line 1 column 18"},
      {stream, R"({"video": ["url", "a", "b"]})", "invalid length 2, expected 1 element in sequence at line 1 column 28"},
      {stream, R"({"video": {"kind": "capture", "device": "a", "device": "b"}})",
       "duplicate field `device` at line 1 column 60"},
      {stream, R"({"video": {"kind": "capture", "device": 3}})",
       "invalid type: integer `3`, expected a string at line 1 column 43"},
      {stream, R"({"cameras": [[1, "A", {"kind": "srt", "port": 70000}, 0]]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 52"},
      {stream, R"({"cameras": [[1, "A", {"kind": "web", "slot": 256}, 0]]})",
       "invalid value: integer `256`, expected u8 at line 1 column 50"},
      {stream, R"({"cameras": [[1, "A", {"kind": "srt", "port": 5.5}, 0]]})",
       "invalid type: floating point `5.5`, expected u16 at line 1 column 50"},
      {stream, R"({"cameras": [{"id": 1, "label": "A", "source": {"kind": "web"}, "video_delay_ms": 0}]})",
       "missing field `slot` at line 1 column 62"},
      {stream, R"({"cameras": [{"id": 1, "label": "A", "source": {"kind": "camera"}, "video_delay_ms": 0}]})",
       "unknown variant `camera`, expected one of `test`, `capture`, `decklink`, `srt`, `url`, `web` at line 1 "
       "column 64"},
      {stream, R"({"width": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {stream, R"({"width": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    // Names the body in a failure, since the rows have no names of their own.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.read(c.body), c.outcome);
  }
}

// Also shows that the reader leaves the words alone: the layout "whatever" is accepted as it
// stands.
TEST(StreamRequestRecords, NdiFieldsAreSetOnlyWhenGiven) {
  auto in = read_ndi_update_request(R"({"send": null, "send_name": "Kyrkan", "layout": "whatever", "wan": false})");
  ASSERT_TRUE(in) << in.error().message;
  // Comparing the whole record proves that the members not set here are unset, "send" among them,
  // which was given as null.
  NdiUpdateIn expected;
  expected.send_name = "Kyrkan";
  expected.layout = "whatever";
  expected.wan = false;
  EXPECT_EQ(*in, expected);
  // The array form names nothing, so values are told apart by position: null is the fifth element,
  // disconnect, and "pq" the seventh, hdr.
  auto all = read_ndi_update_request(
      R"([true, "n", false, "src", null, true, "pq", true, "10.0.0.2", "g", "10.0.0.1", "lan", "full"])");
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->hdr, "pq");
  // Tests the optional, not the bool inside it: this holds because the null left it unset, and a
  // given false would make it fail.
  EXPECT_FALSE(all->disconnect);
  EXPECT_EQ(all->layout, "full");
}

// Mixes the object and array forms at every level, as the record, the cameras and the sources may
// each choose their own.
TEST(StreamRequestRecords, SourcesAndCameras) {
  // The record stops after three of its 13 elements. In the first source "device" comes before
  // "kind", so the member has to be kept until the tag is known.
  auto three = read_stream_config_request(
      R"([{"device": "/dev/video0", "kind": "capture"}, ["device", "hw:1"], [[2, "Kör", ["srt", 9000], 40]]])");
  ASSERT_TRUE(three) << three.error().message;
  EXPECT_EQ(three->video, VideoSource{CaptureDevice{"/dev/video0"}});
  EXPECT_EQ(three->audio, AudioSource{Device{"hw:1"}});
  ASSERT_TRUE(three->cameras);
  ASSERT_EQ(three->cameras->size(), 1u);
  // The camera was given four of its five elements, and the missing on_air became false.
  EXPECT_EQ(three->cameras->front(), (CameraSlot{2, "Kör", MobileSrtListener{9000}, 40, false}));
  EXPECT_FALSE(three->audio_delay_ms);
  EXPECT_FALSE(three->multicast);

  // Members that the chosen variant does not know are passed over: "device" for silent sound, and
  // "extra" with its nested array for the web camera. The web camera's slot also comes before its
  // tag.
  auto objects = read_stream_config_request(R"({
    "audio": {"kind": "silent", "device": "ignored"},
    "video": null,
    "cameras": [
      {"id": 1, "label": "Predikstol", "source": {"kind": "decklink", "device": "DeckLink 1"}, "video_delay_ms": 0, "on_air": true},
      {"id": 2, "label": "Mobil", "source": {"slot": 3, "kind": "web", "extra": [1]}, "video_delay_ms": 120},
      [3, "Länk", {"kind": "url", "url": "srt://10.0.0.5:9000"}, 0, false],
      [4, "Test", ["test"], 0]
    ],
    "encoder": "libx264", "width": 1920, "height": 1080, "fps": 30, "hls": true, "backup": false
  })");
  ASSERT_TRUE(objects) << objects.error().message;
  EXPECT_EQ(objects->audio, AudioSource{Silent{}});
  // A null member counts as not given, so no source is set, not even a test pattern.
  EXPECT_FALSE(objects->video);
  ASSERT_TRUE(objects->cameras);
  const std::vector<CameraSlot> cameras = {
      {1, "Predikstol", DeckLinkSdi{"DeckLink 1"}, 0, true},
      {2, "Mobil", MobileWebCamera{3}, 120, false},
      {3, "Länk", MobileNetworkUrl{"srt://10.0.0.5:9000"}, 0, false},
      {4, "Test", TestPattern{}, 0, false},
  };
  EXPECT_EQ(*objects->cameras, cameras);
  EXPECT_EQ(objects->width, 1920u);
  // Unset and false differ here: an empty optional does not compare equal to false, so this proves
  // that the value was given.
  EXPECT_EQ(objects->backup, false);

  auto empty_list = read_stream_config_request(R"({"cameras": []})");
  ASSERT_TRUE(empty_list);
  // An empty list is a value of its own, so the optional must be set before its size is looked at.
  ASSERT_TRUE(empty_list->cameras);
  EXPECT_TRUE(empty_list->cameras->empty());
}

}  // namespace
}  // namespace zx::video
