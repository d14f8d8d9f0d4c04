/*
 * Opens regular files and hands their bytes out in pieces on demand. open_regular_file measures
 * the file once and wraps the open stream in an OpenFile; FileBodySource then turns each pull into
 * one read_at and moves its own offset forward. Copies of an OpenFile share one stream and its
 * position, so read_at seeks before it reads, and nothing here locks the stream.
 */
#include "http/file_body.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace zx::http {

struct OpenFile::Impl {
  std::ifstream in;
  // Measured once, when the file is opened; a later change of the file's size does not show here.
  std::uint64_t length = 0;
};

std::uint64_t OpenFile::length() const { return impl_->length; }

std::optional<std::string> OpenFile::read_at(std::uint64_t offset, std::uint64_t count) const {
  auto& in = impl_->in;
  try {
    // A read that hit the end leaves failbit set, and seekg does nothing on a failed stream, so
    // the state is reset first.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return std::nullopt;
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::uint64_t>(in.gcount()) != count) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {  // a stream that reports its failures by throwing
    return std::nullopt;
  }
}

std::optional<OpenFile> open_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Checked before opening: opening a pipe would wait for a writer.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  auto impl = std::make_shared<OpenFile::Impl>();
  // Set before open, since the library may ignore a buffer change on a file already open.
  impl->in.rdbuf()->pubsetbuf(nullptr, 0);  // pieces are large: no second buffer
  try {
    impl->in.open(path, std::ios::binary);
    if (!impl->in) return std::nullopt;
    impl->in.seekg(0, std::ios::end);
    const auto end = impl->in.tellg();
    if (!impl->in || end < 0) return std::nullopt;
    impl->length = static_cast<std::uint64_t>(end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return OpenFile(std::move(impl));
}

namespace {

class FileBodySource : public BodySource {
 public:
  FileBodySource(OpenFile file, std::uint64_t offset, std::uint64_t count)
      : file_(std::move(file)), next_(offset), end_(offset + count) {}

  void pull(std::function<void(std::optional<std::string>)> deliver) override {
    if (done_ || next_ >= end_) {
      deliver(std::nullopt);
      return;
    }
    // The last piece is what remains: a count of 600000 gives 262144, 262144 and 75712 bytes.
    const auto count = std::min<std::uint64_t>(kFileBodyPiece, end_ - next_);
    auto piece = file_.read_at(next_, count);
    if (!piece) {
      done_ = true;  // the file shrank or failed: the body ends short
      deliver(std::nullopt);
      return;
    }
    next_ += count;
    deliver(std::move(piece));
  }

  void cancel() override { done_ = true; }

 private:
  OpenFile file_;
  std::uint64_t next_;
  std::uint64_t end_;
  bool done_ = false;
};

// Passes both calls straight through. held_ is never read: it only has to live as long as this
// object.
class HoldingSource : public BodySource {
 public:
  HoldingSource(std::shared_ptr<BodySource> source, std::shared_ptr<const void> held)
      : source_(std::move(source)), held_(std::move(held)) {}
  void pull(std::function<void(std::optional<std::string>)> deliver) override { source_->pull(std::move(deliver)); }
  void cancel() override { source_->cancel(); }

 private:
  std::shared_ptr<BodySource> source_;
  std::shared_ptr<const void> held_;
};

}  // namespace

std::shared_ptr<BodySource> holding(std::shared_ptr<BodySource> source, std::shared_ptr<const void> held) {
  return std::make_shared<HoldingSource>(std::move(source), std::move(held));
}

std::shared_ptr<BodySource> file_body_source(OpenFile file, std::uint64_t offset, std::uint64_t count) {
  return std::make_shared<FileBodySource>(std::move(file), offset, count);
}

}  // namespace zx::http
