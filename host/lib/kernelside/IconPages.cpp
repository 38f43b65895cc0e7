#include "IconPages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "Codes.h"
#include "HostCallbacks.h"
#include "KernelFile.h"
#include "Records.h"
#include "Requests.h"
#include "ZelcoreHostServices.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

constexpr std::int64_t kDirectoryHeader = 6;
constexpr std::int64_t kEntry = 16;
// The most of a page in bitmap form that its description reads (its information header and the
// masks behind it), with room to spare.
constexpr std::uint32_t kHeaderWindow = 256;
// Files up to this size are held in memory while their pages are described.
constexpr std::int64_t kHoldWhole = std::int64_t{64} << 20;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

struct IconPageDescriber::State {
  std::string path;
  // Open while the describer is made; a file too large to hold is opened again for each read,
  // so that nothing keeps it open between descriptions.
  std::optional<KernelFile> source;
  std::int64_t size = -1;
  std::vector<std::uint8_t> directory;  // the header and every entry
  // The file itself, when it is small enough to hold. Shared with the kernel once named: a
  // handle opened through the name may outlive the describer.
  std::shared_ptr<std::vector<std::uint8_t>> wholeOwner = std::make_shared<std::vector<std::uint8_t>>();
  std::vector<std::uint8_t>& whole = *wholeOwner;

  // count bytes at offset, from memory when the file is held.
  bool ReadAt(std::int64_t offset, void* out, std::uint32_t count) const {
    if (whole.empty()) return source ? source->ReadAt(offset, out, count) : KernelFile(path).ReadAt(offset, out, count);
    if (offset < 0 || static_cast<std::uint64_t>(offset) + count > whole.size()) return false;
    std::memcpy(out, whole.data() + offset, count);
    return true;
  }
  // The directory header of the view the filter describes a page from: the header (of one
  // page), the page's entry and its bytes, read through a handle over memory.
  std::uint8_t viewHeader[kDirectoryHeader] = {};
  // The filter's look over the other pages, taken once (see DescribeRecord).
  std::once_flag look;
  bool lookFailed = false, pngCapable = false;

  // The name the kernel opens `whole` by (zcNameMemoryFile), once it is held; else empty.
  std::u16string memoryName;

  explicit State(const std::string& name) : path(name) { source.emplace(name); }
  ~State() {
    if (!memoryName.empty()) zcForgetMemoryFile(memoryName.c_str());
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void NameWhole() {
    // The kernel's mark of a memory name, which no path of a user's becomes (Path::Kernel), then
    // this process's random part and a count: the names are global to the process.
    static const std::string process = ProcessPart();
    static std::atomic<std::uint64_t> counter{0};
    const std::string text =
        std::string(1, static_cast<char>(ZC_MEMORY_NAME_MARK)) + "held icon bytes " + process + "-" + std::to_string(++counter);
    std::u16string name(text.begin(), text.end());
    // The kernel holds its own share of the bytes until the name is forgotten and the last
    // handle opened through it is closed.
    using Share = std::shared_ptr<std::vector<std::uint8_t>>;
    auto share = std::make_unique<Share>(wholeOwner);
    const auto release = [](void* user) { delete static_cast<Share*>(user); };
    if (!zcNameMemoryFile(name.c_str(), whole.data(), whole.size(), release, share.get())) return;
    static_cast<void>(share.release());  // the kernel's now, handed back through release
    memoryName = std::move(name);
  }

  static std::string ProcessPart() {
    std::uint64_t bits = 0;
    try {
      std::random_device random;
      bits = std::uint64_t{random()} << 32 | random();
    } catch (const std::exception&) {  // no random source: the clock, which still differs by process
      bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
  }
};

IconPageDescriber::IconPageDescriber(const Filter& filter, const std::string& path, const PageInfo& first)
    : filter_(filter), path_(path), first_(first) {
  auto state = std::make_unique<State>(path);
  if (!state->source->IsOpen() || first.pages < 2 || first.pages > 65535) return;
  state->size = FileSeek(state->source->get(), 0, 2);
  const std::int64_t directoryBytes = kDirectoryHeader + kEntry * first.pages;
  if (state->size < directoryBytes) return;  // entries cut short: every page as Describe does it
  // A file of modest size is read once; a larger one page by page.
  if (state->size <= kHoldWhole && !state->source->ReadAll(&state->whole, kHoldWhole)) return;
  if (state->whole.size() != static_cast<std::size_t>(state->size)) state->whole.clear();
  state->directory.resize(static_cast<std::size_t>(directoryBytes));
  if (!state->ReadAt(0, state->directory.data(), static_cast<std::uint32_t>(directoryBytes))) return;
  // The view starts as the file's own directory header with one page.
  std::memcpy(state->viewHeader, state->directory.data(), kDirectoryHeader);
  state->viewHeader[4] = 1;
  state->viewHeader[5] = 0;
  state->source.reset();
  if (!state->whole.empty()) state->NameWhole();
  state_ = std::move(state);
}

IconPageDescriber::~IconPageDescriber() = default;

bool IconPageDescriber::Ready() const noexcept { return state_ != nullptr; }

std::int64_t IconPageDescriber::FileSize() const noexcept { return state_ ? state_->size : -1; }

std::uint32_t IconPageDescriber::PageOffset(std::int32_t page) const noexcept {
  if (!state_ || page < 1 || page > first_.pages) return 0;
  return Le32(state_->directory.data() + kDirectoryHeader + kEntry * (page - 1) + lay::icon_entry::kImageOffset);
}

const std::u16string* IconPageDescriber::HeldName() const noexcept {
  return state_ && !state_->memoryName.empty() ? &state_->memoryName : nullptr;
}

std::unique_ptr<KernelFile> IconPageDescriber::OpenHeld() const {
  if (!state_ || state_->whole.empty()) return nullptr;
  auto file = std::make_unique<KernelFile>(state_->whole.data(), state_->whole.size());
  return file->IsOpen() ? std::move(file) : nullptr;
}

bool IconPageDescriber::ReadAt(std::int64_t offset, void* out, std::uint32_t count) const {
  return state_ && state_->ReadAt(offset, out, count);
}

std::int32_t IconPageDescriber::Describe(std::int32_t page, PageInfo* info) {
  FileInfo record;
  const std::int32_t r = DescribeRecord(page, &record);
  ReadPageInfoOf(record, info);
  return r;
}

std::int32_t IconPageDescriber::DescribeWhole(std::int32_t page, FileInfo* record, std::int32_t* clampedPage) {
  // A file held in memory is described from the bytes read, with no read of the file again.
  if (const std::unique_ptr<KernelFile> held = OpenHeld())
    return DescribeOpenFile(filter_, held->get(), page, record, clampedPage);
  const KernelFile file(path_);
  if (file.get() == -1) return ERR_OPEN;
  return DescribeOpenFile(filter_, file.get(), page, record, clampedPage);
}

std::int32_t IconPageDescriber::DescribeRecord(std::int32_t page, FileInfo* record, std::int32_t* clampedPage) {
  if (!state_ || page < 2 || page > first_.pages) return DescribeWhole(page, record, clampedPage);
  if (clampedPage) *clampedPage = page;
  State& s = *state_;
  const std::uint8_t* entry = s.directory.data() + kDirectoryHeader + kEntry * (page - 1);
  const std::int64_t offset = Le32(entry + lay::icon_entry::kImageOffset);
  const std::uint32_t length = Le32(entry + lay::icon_entry::kBytesInRes);
  // The bytes of the page the description reads, and no more than the file holds: its PNG data
  // whole, else the window of its header.
  const std::int64_t remaining = std::max<std::int64_t>(s.size - offset, 0);
  std::uint8_t signature[sizeof kPngSignature] = {};
  const bool png = remaining >= static_cast<std::int64_t>(sizeof signature) &&
                   s.ReadAt(offset, signature, sizeof signature) &&
                   std::memcmp(signature, kPngSignature, sizeof signature) == 0;
  const std::int64_t want = png ? std::min<std::int64_t>(length, remaining) : std::min<std::int64_t>(kHeaderWindow, remaining);
  // The view ends where the page's bytes end, as the file does when they reach its end.
  std::vector<std::uint8_t> view(static_cast<std::size_t>(kDirectoryHeader + kEntry + want));
  std::memcpy(view.data(), s.viewHeader, kDirectoryHeader);
  std::uint8_t* viewEntry = view.data() + kDirectoryHeader;
  std::memcpy(viewEntry, entry, kEntry);
  PutLe32(viewEntry + lay::icon_entry::kImageOffset, static_cast<std::uint32_t>(kDirectoryHeader + kEntry));
  if (want > 0 && !s.ReadAt(offset, viewEntry + kEntry, static_cast<std::uint32_t>(want)))
    return DescribeWhole(page, record, clampedPage);
  const std::int64_t viewFile = zcOpenMemoryFile(view.data(), view.size());
  if (viewFile == -1) return DescribeWhole(page, record, clampedPage);
  const std::int32_t r = DescribeOpenFile(filter_, viewFile, 1, record);
  FileClose(viewFile);
  // The file's own page count and page number, in place of the view's.
  rec::Set<rec::file_info::TotalPages>(record->get(), first_.pages);
  rec::Set<rec::file_info::PageNumber>(record->get(), page);
  if (rec::Get<rec::file_info::Format>(record->get()) != FMT_ICO) return r;
  // A page in bitmap form that is not large itself is in the PNG-capable format when the
  // filter's look over the other pages finds one in PNG form or large. That look is the same
  // from every such page: the first one is described from the whole file, and its answer tells
  // for the others. When the look fails there, it fails for each of them: they are all
  // described from the whole file.
  // Threads describing pages at once wait for the one that takes the look.
  bool looked = false;
  std::int32_t wholeCode = r;
  std::call_once(s.look, [&] {
    looked = true;
    wholeCode = DescribeWhole(page, record, clampedPage);
    s.lookFailed = wholeCode != r;
    s.pngCapable = rec::Get<rec::file_info::Format>(record->get()) == FMT_ICO_PNG;
  });
  if (looked) return wholeCode;
  if (s.lookFailed) return DescribeWhole(page, record, clampedPage);
  if (s.pngCapable) rec::Set<rec::file_info::Format>(record->get(), FMT_ICO_PNG);
  return r;
}

}  // namespace host
