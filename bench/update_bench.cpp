// The update's download and verification against the tools a publisher would reach for:
// a 200 MiB package served on loopback, downloaded by the updater's client beside
// `curl -o /dev/null`, verified beside `minisign -V`, and the peak memory of a whole
// `zembu-release check` (check, download, verify) against the package's size.
//
//   build/zembu-update-bench [--mib 200] [--runs 5]
//
// Needs minisign and curl; builds its package and keys in a temporary folder. Run by hand.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "update/check/http.h"
#include "update/verify/base64.h"
#include "update/verify/signature.h"

// Times the updater against outside tools on one generated, freshly signed package, served by a
// thread of this same process. The setup order is fixed: the signature must exist before
// latest.json embeds it, and the server must have its port before either JSON file can name a URL.
// The release check is measured in a loop of its own; after it, each run takes the updater's
// download, two curl downloads and both verifications in turn, so that a change in machine load
// touches them all. The ratios divide the updater's median by the other tool's, so below 1 the
// updater was faster.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the whole file into memory; a file that cannot be opened gives an empty string, not an
// error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program (no shell) with its output discarded; the exit status and the child's
// peak resident memory in KiB.
struct Ran {
  // Stays -1 when the program could not be started or was ended by a signal, so a test against 0
  // catches both.
  int status = -1;
  long max_rss_kib = 0;
  // Wall-clock time from just before the spawn until the child is reaped, so program start-up is
  // included.
  double seconds = 0;
};

// Takes the arguments by value because argv needs writable char pointers into strings that live
// through the call. A name without a slash, such as "curl", is looked up in PATH.
Ran run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Ran ran;
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children reaped so far.
    wait4(pid, &status, 0, &usage);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.max_rss_kib = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ran;
}

// A loopback HTTP server for the bench's files: one request per connection, sendfile.
class Server {
 public:
  explicit Server(fs::path root) : root_(std::move(root)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, and getsockname below reads
    // back which. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    // The flag goes up before the shutdown: the shutdown wakes the blocked accept, and the loop
    // must then find the flag set, or the join below would wait for ever.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  void serve() {
    while (!stop_) {
      int client = accept(listener_, nullptr, nullptr);
      // A failed accept goes back to the test of stop_, which is how the loop ends once the
      // listener is shut down.
      if (client < 0) continue;
      std::thread([this, client] { answer(client); }).detach();
    }
  }
  void answer(int client) {
    std::string request;
    char buffer[4096];
    // The request head may arrive in several pieces, so it is gathered up to the blank line that
    // ends it.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, n);
    }
    // Skips the space and the leading slash: in "GET /latest.json HTTP/1.1" the first space is at
    // 3, so the name starts at 5 and runs 11 characters to the space at 16.
    std::size_t start = request.find(' ') + 2;
    std::string name = request.substr(start, request.find(' ', start) - start);
    int file = open((root_ / name).c_str(), O_RDONLY);
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0) {
      std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL turns a client that has already left into an error return; SIGPIPE would end
      // the whole benchmark.
      send(client, head.data(), head.size(), MSG_NOSIGNAL);
    } else {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) +
                         "\r\nConnection: close\r\n\r\n";
      send(client, head.data(), head.size(), MSG_NOSIGNAL);
      off_t offset = 0;
      // sendfile may send less than asked and moves offset on by itself, so the loop continues
      // from there until the file is out or the connection fails.
      while (offset < info.st_size) {
        if (sendfile(client, file, &offset, info.st_size - offset) <= 0) break;
      }
    }
    if (file >= 0) close(file);
    close(client);
  }

  fs::path root_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it on one thread while serve() reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sorts its own copy, leaving the caller's run order alone. With an even count it takes the upper
// of the middle two (index 2 of 4); it needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 200;
  int runs = 5;
  // Flags come in pairs with their values: a last flag without a value is ignored, and an unknown
  // flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--mib") mib = std::stoul(argv[i + 1]);
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
  }
  char pattern[] = "/tmp/zembu-update-bench-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  const fs::path package = dir / "zembu-0.1.5-linux-x86_64.tar.gz";
  {
    // Incompressible bytes, as a gzip package's are.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(package, std::ios::binary);
    // The shift binds before the comparison, so the limit is mib × 1048576 bytes. A block is
    // 131072 words of 8 bytes, 1 MiB, so 200 MiB takes 200 rounds, each with newly drawn words.
    for (std::size_t written = 0; written < mib << 20; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
  }
  const std::string key = (dir / "minisign.key").string(), pub = (dir / "minisign.pub").string();
  // -W makes a key without a password; otherwise minisign would ask for one.
  run({"minisign", "-G", "-W", "-f", "-p", pub, "-s", key});
  run({"minisign", "-S", "-s", key, "-m", package.string(), "-t", "version:0.1.5"});
  // The whole .minisig file is encoded, not only its signature line; base64 text also needs no
  // escaping inside the JSON string.
  const std::string signature =
      zembu::update::base64::encode(read_file(package.string() + ".minisig"));
  const std::string pubkey = zembu::update::base64::encode(read_file(pub));

  Server server(dir);
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything asks for it.
    std::ofstream(dir / "latest.json")
        << R"({"version":"0.1.5","platforms":{"linux-x86_64":{"url":")"
        << server.url(package.filename()) << R"(","signature":")" << signature << "\"}}}";
    // The configured version is below the manifest's 0.1.5, so the check has an update to download
    // and verify.
    std::ofstream(dir / "zembu.conf.json")
        << R"({"version":"0.1.4","updater":{"endpoints":[")" << server.url("latest.json")
        << R"("],"dangerousInsecureTransportProtocol":true,"pubkey":")" << pubkey << "\"}}";
  }

  // Resolves this program's own path so that zembu-release is found beside it from any working
  // directory.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string release = (self.parent_path() / "zembu-release").string();
  const std::string url = server.url(package.filename());

  // First, while this process is small: posix_spawn shares this process's memory with the
  // child until it starts the program, and the child's peak counts it.
  long peak_kib = 0;
  for (int i = 0; i < runs; ++i) {
    Ran check = run({release, "check", "--config", (dir / "zembu.conf.json").string()});
    if (check.status != 0) {
      std::fprintf(stderr, "zembu-release check failed\n");
      return 1;
    }
    // Keeps the highest peak of the runs, not the median.
    peak_kib = std::max(peak_kib, check.max_rss_kib);
  }

  // Gives the expected download length and the input for verification; data only points into this
  // string, which must outlive it.
  const std::string bytes = read_file(package);
  const std::span<const unsigned char> data{reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size()};

  // curl into a file in memory (tmpfs) also lands the bytes in fresh pages, as the updater
  // does: on a virtual machine those page faults are most of the cost.
  const std::string in_memory = "/dev/shm/zembu-update-bench-package";
  std::vector<double> ours, curl, curl_memory, verify, minisign;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto got = zembu::update::http::get(url, "application/octet-stream", {});
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Only the length is compared, which catches a cut-off body; the verification below works on
    // the bytes read from disk, not on this download.
    if (!got || got->body.size() != bytes.size()) {
      std::fprintf(stderr, "download failed\n");
      return 1;
    }
    // The curl times include starting the process, while the updater's client runs inside this
    // one.
    curl.push_back(run({"curl", "-s", "-o", "/dev/null", url}).seconds);
    curl_memory.push_back(run({"curl", "-s", "-o", in_memory, url}).seconds);
    // Removed each run so that the next one writes to fresh pages again.
    fs::remove(in_memory);

    start = Clock::now();
    // Verifies bytes already in memory, while minisign below also has to start and read the
    // package file.
    auto verified = zembu::update::verify_package(pubkey, signature, data, "0.1.5", false);
    verify.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!verified) {
      std::fprintf(stderr, "verification failed: %s\n", verified.error().message.c_str());
      return 1;
    }
    minisign.push_back(run({"minisign", "-V", "-q", "-p", pub, "-m", package.string()}).seconds);
  }

  const double size_mib = static_cast<double>(bytes.size()) / (1 << 20);
  std::printf("package: %.0f MiB, %d runs, medians\n", size_mib, runs);
  std::printf("download   zembu %7.1f MiB/s   curl -o /dev/null %7.1f MiB/s   time ratio %.2f\n",
              size_mib / median(ours), size_mib / median(curl), median(ours) / median(curl));
  std::printf("download   zembu %7.1f MiB/s   curl -o /dev/shm  %7.1f MiB/s   time ratio %.2f\n",
              size_mib / median(ours), size_mib / median(curl_memory),
              median(ours) / median(curl_memory));
  std::printf("verify     zembu %7.3f s       minisign -V       %7.3f s       time ratio %.2f\n",
              median(verify), median(minisign), median(verify) / median(minisign));
  // The peak is in KiB: 256000 KiB is 250.0 MiB, or 1.25 x a 200 MiB package.
  std::printf("peak memory of zembu-release check: %.1f MiB = %.2f x the package\n",
              peak_kib / 1024.0, peak_kib / 1024.0 / size_mib);
  fs::remove_all(dir);
  return 0;
}
