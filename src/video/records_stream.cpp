/*
 * Reads and writes the tagged source values of the stream configuration as JSON, and lists the
 * members of the two request records for the record reader. Reading a source takes two steps:
 * read_source takes in the whole value, keeping the tag's index and buffering the rest as JSON,
 * and build_source then turns that into the variant with this index. Two compile-time tables steer
 * both directions: SourceNames gives the tags, SourceMember the member a variant carries. Faults
 * found while building are thrown as json::Refusal without a position, and read_source adds the
 * position where the reader stands by then.
 */
#include "video/records_stream.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/describe.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace zx::video {
namespace {

namespace json = zx::json;
using json::Form;

// The tags and variant names of each source enumeration, in variant order.
template <class V>
struct SourceNames;

// The position in both arrays is the variant's index: reading turns a tag's position into the
// alternative to build, and writing looks the tag up by index(). An alternative moved or added in
// the variant must therefore move or be added here too. The order of the tags is also the order in
// which the refusal of an unknown tag lists them.
template <>
struct SourceNames<video::VideoSource> {
  static constexpr std::string_view name = "VideoSource";
  static constexpr std::array<std::string_view, 4> tags{"test", "capture", "decklink", "url"};
  static constexpr std::array<std::string_view, 4> variants{"TestPattern", "CaptureDevice", "DeckLinkSdi",
                                                            "RtspOrUrl"};
};

template <>
struct SourceNames<video::AudioSource> {
  static constexpr std::string_view name = "AudioSource";
  static constexpr std::array<std::string_view, 2> tags{"silent", "device"};
  static constexpr std::array<std::string_view, 2> variants{"Silent", "Device"};
};

// The same tag can stand for another alternative here: "url" is index 3, RtspOrUrl, in
// VideoSource, but index 4, MobileNetworkUrl, in this table.
template <>
struct SourceNames<video::CameraSource> {
  static constexpr std::string_view name = "CameraSource";
  static constexpr std::array<std::string_view, 6> tags{"test", "capture", "decklink", "srt", "url", "web"};
  static constexpr std::array<std::string_view, 6> variants{"TestPattern",       "CaptureDevice",    "DeckLinkSdi",
                                                            "MobileSrtListener", "MobileNetworkUrl", "MobileWebCamera"};
};

// The one member of a variant that has one.
template <class A>
struct SourceMember {
  // Holds for TestPattern and Silent, which have no specialization below. A new variant with a
  // member needs one, or the member would be neither read nor written, with no compile error to
  // tell.
  static constexpr bool present = false;
};
template <class A, auto M>
struct MemberOf {
  static constexpr bool present = true;
  // The pointer to member is a compile-time constant, so reading and writing reach the field
  // through the same entry. A string literal cannot be a template argument, which is why the key
  // stands in each specialization instead.
  static constexpr auto member = M;
};
template <>
struct SourceMember<video::CaptureDevice> : MemberOf<video::CaptureDevice, &video::CaptureDevice::device> {
  static constexpr std::string_view key = "device";
};
template <>
struct SourceMember<video::DeckLinkSdi> : MemberOf<video::DeckLinkSdi, &video::DeckLinkSdi::device> {
  static constexpr std::string_view key = "device";
};
template <>
struct SourceMember<video::RtspOrUrl> : MemberOf<video::RtspOrUrl, &video::RtspOrUrl::url> {
  static constexpr std::string_view key = "url";
};
// The member's own type sets the range through its Codec: a port is a u16, so 70000 is refused.
template <>
struct SourceMember<video::MobileSrtListener> : MemberOf<video::MobileSrtListener, &video::MobileSrtListener::port> {
  static constexpr std::string_view key = "port";
};
template <>
struct SourceMember<video::MobileNetworkUrl> : MemberOf<video::MobileNetworkUrl, &video::MobileNetworkUrl::url> {
  static constexpr std::string_view key = "url";
};
template <>
struct SourceMember<video::MobileWebCamera> : MemberOf<video::MobileWebCamera, &video::MobileWebCamera::slot> {
  static constexpr std::string_view key = "slot";
};
template <>
struct SourceMember<video::Device> : MemberOf<video::Device, &video::Device::device> {
  static constexpr std::string_view key = "device";
};

// A source value as read, before its variant is built: the members (object form) or the elements
// after the tag (array form).
struct Buffered {
  Form form = Form::Object;
  std::vector<std::pair<std::string, nlohmann::json>> members;
  std::vector<nlohmann::json> elements;
};

// Throws instead of calling the reader's fail, because the functions that build from the buffer
// have no reader and know no position.
[[noreturn]] void refuse(std::string message) { throw json::Refusal{std::move(message)}; }

template <class V, std::size_t I>
V build_variant(const Buffered& b) {
  using A = std::variant_alternative_t<I, V>;
  using Names = SourceNames<V>;
  using Member = SourceMember<A>;
  A out{};
  if constexpr (!Member::present) {
    // In the object form extra members pass: {"kind": "silent", "device": "x"} gives Silent. In
    // the array form ["test", 1] is refused with length 1.
    if (b.form == Form::Array && !b.elements.empty()) {
      refuse("invalid length " + std::to_string(b.elements.size()) + ", expected 0 elements in sequence");
    }
  } else {
    using M = std::remove_cvref_t<decltype(out.*Member::member)>;
    // The list is walked to its end even after a match, so that a second member of the same name
    // is noticed. A first one of the wrong type is refused before the second is looked at.
    if (b.form == Form::Object) {
      bool found = false;
      for (const auto& [key, value] : b.members) {
        if (key != Member::key) continue;
        if (found) refuse("duplicate field `" + std::string(Member::key) + "`");
        found = true;
        json::Codec<M>::from_value(value, out.*Member::member);
      }
      if (!found) refuse("missing field `" + std::string(Member::key) + "`");
    } else {
      // Lengths leave out the tag: ["url"] has length 0 and ["url", "a", "b"] has length 2.
      if (b.elements.empty()) {
        refuse("invalid length 0, expected struct variant " + std::string(Names::name) +
               "::" + std::string(Names::variants[I]) + " with 1 element");
      }
      if (b.elements.size() > 1) {
        refuse("invalid length " + std::to_string(b.elements.size()) + ", expected 1 element in sequence");
      }
      json::Codec<M>::from_value(b.elements.front(), out.*Member::member);
    }
  }
  return V{std::move(out)};
}

template <class V, std::size_t... I>
V build_source(std::size_t index, const Buffered& b, std::index_sequence<I...>) {
  // V must be default constructible, and this first value is replaced by the matching step.
  V out;
  ((index == I ? (void)(out = build_variant<V, I>(b)) : void()), ...);
  return out;
}

// Reads one source in either form. The tag may come after other members in an object, so nothing
// can be checked against a variant until the closing bracket has been reached.
template <class V>
void read_source(json::Reader& r, V& out) {
  using Names = SourceNames<V>;
  const std::string expected = "internally tagged enum " + std::string(Names::name);
  std::size_t tag = 0;
  // Leaves the tag's position in tag. The comparison is exact, so "Test" does not match "test".
  auto read_tag = [&] {
    const std::string_view text = r.read_string("variant identifier");
    for (std::size_t i = 0; i < Names::tags.size(); ++i) {
      if (text == Names::tags[i]) {
        tag = i;
        return;
      }
    }
    r.fail(json::unknown_variant_message(text, Names::tags));
  };

  Buffered b;
  const int c = r.peek();
  if (c == '{') {
    r.begin_map();
    bool first = true;
    bool tagged = false;
    std::string_view key;
    while (r.next_key(first, key)) {
      if (key == "kind") {
        // Refused at once, where the second key stands, unlike a repeated member of the variant,
        // which is found after the whole source has been read.
        if (tagged) r.fail("duplicate field `kind`");
        tagged = true;
        r.colon();
        read_tag();
      } else {
        // key is a view that the next call of next_key sets anew, so the buffer keeps a copy of
        // the name.
        std::string name(key);
        r.colon();
        nlohmann::json value;
        r.read_any(value);
        b.members.emplace_back(std::move(name), std::move(value));
      }
    }
    if (!tagged) r.fail_in_container("missing field `kind`", Form::Object);
    r.end_object();
  } else if (c == '[') {
    b.form = Form::Array;
    r.begin_list();
    bool first = true;
    // An empty array has no tag, which is the same fault as an object without "kind".
    if (!r.next_element(first)) r.fail_in_container("missing field `kind`", Form::Array);
    read_tag();
    while (r.next_element(first)) r.read_any(b.elements.emplace_back());
    r.end_array();
  } else if (c == '"') {
    const std::string found = json::describe_string(r.read_string());
    r.fail(json::invalid_type_message(found, expected));
  } else {
    r.read_string(expected);  // refuses every other value (null included) as of the wrong type
  }

  // The variant's own member is checked only now, with the source read whole: its refusal stands
  // where reading stopped, past the closing bracket of the enclosing record when that comes next.
  try {
    out = build_source<V>(tag, b, std::make_index_sequence<std::variant_size_v<V>>{});
  } catch (json::Refusal& refusal) {
    // The next character tells which kind of container encloses the source. In {"video": {"kind":
    // "capture"}} a } follows, and the fault is placed at column 30, on that outer bracket. When a
    // comma follows instead, the bracket is not there to count and the position stays before the
    // comma.
    r.fail_in_container(std::move(refusal.message), r.peek() == ']' ? Form::Array : Form::Object);
  }
}

// The tag as "kind", then the variant's own member, if it has one.
template <class V>
void write_source(json::JsonWriter& w, const V& source) {
  // Writes the object form whichever form was read: Device{"hw:1"} becomes {"kind": "device",
  // "device": "hw:1"} and Silent becomes {"kind": "silent"}.
  w.begin_object();
  w.key("kind").value(SourceNames<V>::tags[source.index()]);
  std::visit(
      [&](const auto& alternative) {
        using Member = SourceMember<std::remove_cvref_t<decltype(alternative)>>;
        if constexpr (Member::present) {
          using M = std::remove_cvref_t<decltype(alternative.*Member::member)>;
          w.key(Member::key);
          json::Codec<M>::write(w, alternative.*Member::member);
        }
      },
      source);
  w.end_object();
}

}  // namespace
}  // namespace zx::video

namespace zx::json {

// The type of out selects the tables, so these members need no code of their own for each
// enumeration.
void Codec<video::VideoSource>::read(Reader& r, video::VideoSource& out) { video::read_source(r, out); }
void Codec<video::AudioSource>::read(Reader& r, video::AudioSource& out) { video::read_source(r, out); }
void Codec<video::CameraSource>::read(Reader& r, video::CameraSource& out) { video::read_source(r, out); }
void Codec<video::VideoSource>::write(JsonWriter& w, const video::VideoSource& source) {
  video::write_source(w, source);
}
void Codec<video::AudioSource>::write(JsonWriter& w, const video::AudioSource& source) {
  video::write_source(w, source);
}
void Codec<video::CameraSource>::write(JsonWriter& w, const video::CameraSource& source) {
  video::write_source(w, source);
}

}  // namespace zx::json

namespace zx::video {

// The order of the entries is the order of the elements in the array form, so a new member in the
// middle shifts the meaning of those after it. The return type is deduced, so this must stand
// before read_ndi_update_request, which uses it.
auto json_record(json::Tag<NdiUpdateIn>) {
  using N = NdiUpdateIn;
  return json::record<N>(
      "NdiUpdateIn", json::optional("send", &N::send), json::optional("send_name", &N::send_name),
      json::optional("send_audio", &N::send_audio), json::optional("receive", &N::receive),
      json::optional("disconnect", &N::disconnect), json::optional("program", &N::program),
      json::optional("hdr", &N::hdr), json::optional("wan", &N::wan), json::optional("extra_ips", &N::extra_ips),
      json::optional("groups", &N::groups), json::optional("discovery_server", &N::discovery_server),
      json::optional("wan_quality", &N::wan_quality), json::optional("layout", &N::layout));
}

// Unlike json::optional above, json::defaulted also lets the array form stop early: [] is a valid
// record here, but refused for NdiUpdateIn.
auto json_record(json::Tag<StreamConfigIn>) {
  using S = StreamConfigIn;
  return json::record<S>(
      "StreamConfigIn", json::defaulted("video", &S::video), json::defaulted("audio", &S::audio),
      json::defaulted("cameras", &S::cameras), json::defaulted("audio_delay_ms", &S::audio_delay_ms),
      json::defaulted("sdi_delay_ms", &S::sdi_delay_ms), json::defaulted("encoder", &S::encoder),
      json::defaulted("width", &S::width), json::defaulted("height", &S::height), json::defaulted("fps", &S::fps),
      json::defaulted("backup", &S::backup), json::defaulted("hls", &S::hls),
      json::defaulted("sdi_output", &S::sdi_output), json::defaulted("multicast", &S::multicast));
}

Result<NdiUpdateIn, ReadError> read_ndi_update_request(std::string_view body) {
  // Empty text is not valid JSON, so it is answered before the reader sees it. A body of blanks is
  // not empty and does go to the reader.
  if (body.empty()) return NdiUpdateIn{};
  return json::read_record<NdiUpdateIn>(body);
}

Result<StreamConfigIn, ReadError> read_stream_config_request(std::string_view body) {
  if (body.empty()) return StreamConfigIn{};
  return json::read_record<StreamConfigIn>(body);
}

}  // namespace zx::video
