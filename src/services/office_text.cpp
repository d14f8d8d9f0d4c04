/*
 * Turns the zip archives of Word and PowerPoint documents into the slides of a dropped file. Both
 * converters find their parts by name, read each through read_office_part, parse it with
 * parse_part and gather its paragraphs with collect_paragraphs; the first failure on that path
 * ends the conversion with its error. Word paragraphs are joined into one text that text_to_slides
 * cuts up, while a presentation gives one slide for each part with text. Run text is checked
 * against a byte limit before it is copied, so an oversized document stops early.
 */
#include "services/office_text.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "services/file_kind.h"
#include "services/text_slides.h"
#include "services/zip_entry_names.h"
#include "services/zip_errors.h"

namespace zx::services {

namespace {

constexpr std::string_view kSaveAsPptx = "Spara som .pptx för att visa slidetext i zintrax.";
constexpr std::string_view kNoSlideText = "PowerPoint utan text på sliderna";

// Office documents nest deeper than the services' own XML (tables in text boxes in tables);
// the walks below recurse within this depth.
constexpr std::size_t kOfficeXmlDepth = 256;
// A slide's part is some hundreds of nodes, a Word document with the most text a dropped file
// may give some 100,000; 400,000 nodes and attributes keep the parser's tree under 32 MiB.
constexpr std::size_t kOfficeXmlNodes = 400'000;

// The words of a text split at Unicode white space, joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::string word;
  // Puts a space only between two words, so white space at the ends or repeated leaves nothing: "
  // a  b " gives "a b".
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    auto step = zx::next_utf8(text, at);
    // Bytes that do not decode stay in the word instead of splitting it, and the step's length
    // moves past them either way.
    if (step.valid && zx::is_white_space(step.scalar)) {
      flush();
    } else {
      word.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  // The last word may have no white space after it to flush it.
  flush();
  return out;
}

// The index of every entry that can be opened, by its name with "/" separators; the first of
// two entries with one name wins.
std::map<std::string, std::uint64_t> index_entries(ZipReader& archive) {
  std::map<std::string, std::uint64_t> indices;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto entry = archive.open_entry(i);
    // An entry that fails to open is left out, so its name is later simply not found. emplace
    // keeps an existing key, which is what makes the first entry win.
    if (entry) indices.emplace(with_forward_slashes(entry->name()), i);
  }
  return indices;
}

// The map holds entry numbers, not open entries, so the entry is opened anew here. An unknown name
// and a failed open both give nullopt.
std::optional<ZipEntry> open_entry_by_name(ZipReader& archive, const std::map<std::string, std::uint64_t>& indices,
                                           const std::string& name) {
  auto found = indices.find(name);
  if (found == indices.end()) return std::nullopt;
  auto entry = archive.open_entry(found->second);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// The text is moved on to the parser, so the caller's string must not be used afterwards.
Result<XmlDocument, ServiceError> parse_part(std::string&& text) {
  XmlOptions options;
  options.max_depth = kOfficeXmlDepth;
  options.max_nodes = kOfficeXmlNodes;
  options.keep_blank_text = true;  // a run of one space is a word separator
  auto document = zx::parse_xml(std::move(text), options);
  if (!document) return zx::fail(service_message(zx::display_text(document.error())));
  return std::move(*document);
}

}  // namespace

// Walks depth first in document order and appends straight to the caller's string, so the limit
// holds across the recursion. Other elements are descended into, which is how runs, insertions and
// nested paragraphs are reached. On false, `text` keeps what was appended before the limit.
bool paragraph_text(XmlNode node, std::string& text, OfficeText variant, std::size_t most_bytes) {
  for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
    if (!child.is_element()) continue;
    std::string_view name = child.local_name();
    if (name == "t") {
      XmlNode first = child.first_child();
      // Only the first child counts: an empty "t", or one that starts with anything but text, adds
      // nothing.
      if (!first || !first.is_text()) continue;
      // Compared with the room left, as a sum of sizes could wrap; the min keeps the subtraction
      // from wrapping when `text` is already longer than the limit. With a limit of 10 and 7 bytes
      // held, 3 more fit and 4 are refused.
      if (first.value().size() > most_bytes - std::min(most_bytes, text.size())) return false;
      text.append(first.value());
    } else if (name == "br" || (variant == OfficeText::Word && name == "cr")) {
      text += ' ';
    } else if (!paragraph_text(child, text, variant, most_bytes)) {
      return false;
    }
  }
  return true;
}

namespace {

// `room` is shared by the whole walk, so the limit covers all paragraphs together. A "p" ends the
// descent, because paragraph_text has already taken everything inside it.
bool collect_within(XmlNode node, std::vector<std::string>& lines, OfficeText variant, std::size_t& room) {
  if (node.is_element() && node.local_name() == "p") {
    std::string text;
    if (!paragraph_text(node, text, variant, room)) return false;
    // Charged with the size before collapsing, so a blank paragraph uses up room though it gives
    // no line.
    room -= std::min(room, text.size());
    std::string line = collapse_white_space(text);
    if (!line.empty()) lines.push_back(std::move(line));
    return true;
  }
  for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
    if (child.is_element() && !collect_within(child, lines, variant, room)) return false;
  }
  return true;
}

}  // namespace

bool collect_paragraphs(XmlNode node, std::vector<std::string>& lines, OfficeText variant, std::size_t most_bytes) {
  return collect_within(node, lines, variant, most_bytes);
}

bool is_slide_entry(std::string_view name) {
  const std::string n = with_forward_slashes(name);
  // Matched anywhere in the path, so "ppt/slides/_rels/slide1.xml" is refused although the rest of
  // its name fits.
  if (n.find("_rels") != std::string::npos) return false;
  std::string_view last = file_name_of(n);
  // The folder may stand deeper, as in "x/ppt/slides/slide1.xml". Case matters: "Slide1.xml" does
  // not count.
  return n.find("ppt/slides/") != std::string::npos && last.size() >= 5 && last.starts_with("slide") &&
         last.ends_with(".xml");
}

std::vector<std::string> list_slide_entries(ZipReader& archive) {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto entry = archive.open_entry(i);
    if (!entry) continue;
    // Normalized as the keys of index_entries are, so a name listed here can be looked up there.
    std::string name = with_forward_slashes(entry->name());
    if (is_slide_entry(name)) names.push_back(std::move(name));
  }
  return names;
}

// Repeated affixes are stripped too, so "slideslide7.xml.xml" gives 7. A rest that is no number,
// or one too big for 32 bits such as 99999999999, gives 0. Names must already use "/", or the
// folder is not split off.
std::uint32_t slide_number(std::string_view name) {
  std::string_view rest = file_name_of(name);
  while (rest.starts_with("slide")) rest.remove_prefix(5);
  while (rest.ends_with(".xml")) rest.remove_suffix(4);
  return parse_unsigned<std::uint32_t>(rest).value_or(0);
}

Slide presentation_note_slide(std::string_view title, std::string_view note) {
  Slide slide;
  slide.kind = ServiceItemKind::Presentations;
  slide.title = std::string(title);
  slide.label = "ppt";
  slide.body = {std::string(title), std::string(note)};
  return slide;
}

Result<std::string, ServiceError> read_zip_text_entry(ZipEntry& entry, std::size_t limit) {
  std::string bytes;
  std::vector<char> chunk(std::size_t{1} << 16);
  while (bytes.size() < limit) {
    // The last read asks only for what is left, so `bytes` never outgrows `limit`: at 100,000, a
    // full first read of 65,536 leaves 34,464 to ask for.
    std::size_t want = std::min(chunk.size(), limit - bytes.size());
    auto got = entry.read(chunk.data(), want);
    if (!got) return zx::fail(service_error_from_zip(got.error()));
    if (*got == 0) break;
    bytes.append(chunk.data(), *got);
  }
  // Checked on the whole text, since a character may straddle two chunks.
  if (!zx::is_valid_utf8(bytes)) {
    return zx::fail(ServiceError{ServiceError::Kind::Io, "filen är inte giltig UTF-8-text"});
  }
  return bytes;
}

namespace {

std::string too_many_slides() { return dropped_limit_text(DroppedLimit::Slides); }
std::string too_much_slide_text() { return dropped_limit_text(DroppedLimit::SlideText); }
std::string too_much_text() { return dropped_limit_text(DroppedLimit::Text); }

// One part within the part budget, judged by the size it declares before anything is inflated
// and never inflated more than one byte past that size.
Result<std::string, ServiceError> read_office_part(ZipEntry& entry, std::string_view file_kind) {
  const auto too_large = [&] {
    return service_message("«" + entry.name() + "» i " + std::string(file_kind) + " är för stor (max 16 MB)");
  };
  const std::uint64_t declared = entry.declared_size();
  if (declared > kOfficePartBudget) return zx::fail(too_large());
  // One byte past the declared size is enough to expose a part that holds more: declared as 100,
  // it is read to 101 and refused below. The cast loses nothing, as the size is within the budget
  // here.
  auto text = read_zip_text_entry(entry, static_cast<std::size_t>(declared) + 1);
  if (text && text->size() > declared) return zx::fail(too_large());
  return text;
}

// Takes the result of opening, failed or not, so the bytes and file forms share one error path.
Result<DroppedFile, ServiceError> convert_word_archive(std::string_view title, Result<ZipReader, ZipError> archive) {
  if (!archive) return zx::fail(service_error_from_zip(archive.error()));
  auto entry = open_entry_by_name(*archive, index_entries(*archive), "word/document.xml");
  if (!entry) return zx::fail(service_message("Word-filen saknar document.xml"));
  auto text = read_office_part(*entry, "Word-filen");
  if (!text) return zx::fail(text.error());
  auto document = parse_part(std::move(*text));
  if (!document) return zx::fail(document.error());
  std::vector<std::string> lines;
  if (!collect_paragraphs(document->root(), lines, OfficeText::Word, kMostDroppedText)) {
    return zx::fail(service_message(too_much_text()));
  }
  std::string joined;
  // The blank line makes text_to_slides start a new slide at each paragraph.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += lines[i];
  }
  auto slides = text_to_slides(title, joined);
  if (slides.empty()) return zx::fail(service_message("Word-filen hade ingen text"));
  // How the text falls into slides is known only after the split, so the slide limits are checked
  // here.
  if (auto refused = dropped_slides_refusal(slides)) return zx::fail(service_message(std::move(*refused)));
  return DroppedFile{std::string(title), std::move(slides), std::nullopt, ServiceItemKind::Custom};
}

DroppedFile single_presentation_slide(std::string_view title, std::string_view note) {
  return DroppedFile{std::string(title), {presentation_note_slide(title, note)}, std::nullopt,
                     ServiceItemKind::Presentations};
}

Result<DroppedFile, ServiceError> convert_presentation_archive(std::string_view title,
                                                               Result<ZipReader, ZipError> archive) {
  const auto single = [&](std::string_view note) { return single_presentation_slide(title, note); };
  if (!archive) return zx::fail(service_error_from_zip(archive.error()));
  std::vector<std::string> names = list_slide_entries(*archive);
  // Sorting by number puts slide9 before slide10, which name order would not. Being stable, it
  // keeps parts with equal numbers, such as those that give 0, in archive order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return slide_number(a) < slide_number(b); });
  std::vector<Slide> slides;
  const auto indices = index_entries(*archive);
  // The slides and their text are counted as they are read: a presentation past the limits is
  // refused at the slide that passes them.
  std::size_t text_left = kMostDroppedText;
  for (const auto& part : names) {
    auto entry = open_entry_by_name(*archive, indices, part);
    if (!entry) return zx::fail(service_message("kunde inte läsa PowerPoint-slide"));
    auto text = read_office_part(*entry, "PowerPoint-filen");
    if (!text) return zx::fail(text.error());
    auto document = parse_part(std::move(*text));
    if (!document) return zx::fail(document.error());
    std::vector<std::string> lines;
    // The tighter of one slide's limit and what the presentation has left; which one it was picks
    // the message below.
    const std::size_t room = std::min(kMostSlideText, text_left);
    if (!collect_paragraphs(document->root(), lines, OfficeText::Slide, room)) {
      return zx::fail(service_message(room == kMostSlideText ? too_much_slide_text() : too_much_text()));
    }
    // Skipped before the count is checked, so a slide without text takes no place among the
    // allowed slides.
    if (lines.empty()) continue;
    if (slides.size() == kMostDroppedSlides) return zx::fail(service_message(too_many_slides()));
    // Charges the collapsed lines, so the total counts the text the slides keep.
    for (const auto& line : lines) text_left -= std::min(text_left, line.size());
    Slide slide;
    slide.kind = ServiceItemKind::Presentations;
    slide.title = std::string(title);
    // The number comes from the part's name, so skipped slides leave gaps in the labels.
    slide.label = "s" + std::to_string(slide_number(part));
    slide.body = std::move(lines);
    slide.source = std::string(title);
    slides.push_back(std::move(slide));
  }
  // A presentation without text still converts, to a note slide, where a Word document without
  // text is an error.
  if (slides.empty()) return single(kNoSlideText);
  return DroppedFile{std::string(title), std::move(slides), std::nullopt, ServiceItemKind::Presentations};
}

}  // namespace

Result<DroppedFile, ServiceError> convert_word_file(std::string_view title, std::string_view bytes) {
  return convert_word_archive(title, ZipReader::open(bytes));
}

Result<DroppedFile, ServiceError> convert_word_file_at(std::string_view title, const std::filesystem::path& file) {
  return convert_word_archive(title, ZipReader::open_file(file));
}

Result<DroppedFile, ServiceError> convert_presentation_file(std::string_view title, std::string_view name,
                                                            std::string_view bytes) {
  if (file_extension(name) != "pptx") return single_presentation_slide(title, kSaveAsPptx);
  return convert_presentation_archive(title, ZipReader::open(bytes));
}

Result<DroppedFile, ServiceError> convert_presentation_file_at(std::string_view title, std::string_view name,
                                                               const std::filesystem::path& file) {
  if (file_extension(name) != "pptx") return single_presentation_slide(title, kSaveAsPptx);
  return convert_presentation_archive(title, ZipReader::open_file(file));
}

}  // namespace zx::services
