// velkor-pack create: packs a directory with tar (or takes a ready gzip
// tar), pads it to a multiple of 32 bytes, encrypts it with the derived
// package key, fills the header (MD5 of the encrypted data, the optional
// Ed25519 signature with its marker word, and the header CRC last) and
// writes header and data to the output file. Paths on the command line are
// host paths; only the default key file lies below $VELKOR_ROOT.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "pack.h"
#include "root/io.h"
#include "root/root.h"

namespace velkor_pack {

using namespace velkor::upgrade;

namespace {
std::optional<std::vector<uint8_t>> read_whole(const std::string& path) {
  auto text = read_host_file(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

// The directory's entries, sorted, so that the archive lists them at its top.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<uint8_t>> pack_directory(const std::string& dir) {
  auto names = entries(dir);
  if (!names)
    return std::fprintf(stderr, "velkor-pack: cannot read %s\n", dir.c_str()), std::nullopt;
  temp_file tgz;
  if (!tgz.ok()) return std::nullopt;
  velkor::io::exec_spec spec;
  spec.argv = {"tar", "--owner=0", "--group=0", "--numeric-owner", "-czf", tgz.path(), "-C", dir};
  spec.argv.insert(spec.argv.end(), names->begin(), names->end());
  spec.stdout_fd = STDERR_FILENO;
  if (int st = velkor::io::exec(spec); st != 0) {
    std::fprintf(stderr, "velkor-pack: tar failed (status %d)\n", st);
    return std::nullopt;
  }
  return read_whole(tgz.path());
}

bool write_package(const std::string& out, const std::vector<uint8_t>& data) {
  std::string tmp = out + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f.flush()) return std::remove(tmp.c_str()), false;
  }
  return std::rename(tmp.c_str(), out.c_str()) == 0;
}
}  // namespace

int cmd_create(const options& o) {
  const bool from_dir = o.archive.empty();
  const std::string out = o.args.back();
  auto data = from_dir ? pack_directory(o.args[0]) : read_whole(o.archive);
  if (!data) return std::fprintf(stderr, "velkor-pack: no archive to pack\n"), 1;
  auto key = load_key(o);
  if (!key) return 1;

  image_header_t h{};
  h.ih_magic = o.magic;
  h.ih_version = o.version;
  h.ih_time = o.time.value_or(static_cast<uint32_t>(std::time(nullptr)));
  h.ih_expire = o.expire;
  h.ih_chiptype = o.chip;
  h.ih_vendortype = o.vendor;
  std::string error;
  auto pkg = seal_package(h, std::move(*data), *key, o.sign_key, error);
  if (!pkg) return std::fprintf(stderr, "velkor-pack: %s\n", error.c_str()), 1;
  if (!write_package(out, *pkg))
    return std::fprintf(stderr, "velkor-pack: cannot write %s\n", out.c_str()), 1;
  h = decode_header(pkg->data());
  std::printf("%s: %u bytes of archive, %u encrypted, %s%s\n", out.c_str(), h.ih_datasize,
              h.ih_mdatasize, h.ih_magic == MAGIC_POWER ? "power supply firmware" : "firmware",
              o.sign_key.empty() ? "" : ", signed");
  return 0;
}

std::optional<stored_key> load_key(const options& o) {
  std::string path = o.key_file.empty() ? velkor::root_path(KEY_FILE) : o.key_file;
  std::string error;
  auto k = load_key_file(path, error);
  if (!k) std::fprintf(stderr, "velkor-pack: %s\n", error.c_str());
  return k;
}

std::optional<std::string> read_host_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return out;
}

temp_file::temp_file() {
  const char* dir = std::getenv("TMPDIR");
  path_ = std::string(dir && *dir ? dir : "/tmp") + "/velkor-pack.XXXXXX";
  fd_ = ::mkstemp(path_.data());
  if (fd_ < 0) std::perror("velkor-pack: mkstemp");
}

temp_file::~temp_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

}  // namespace velkor_pack
