// FTP servers side by side, each asked by one libcurl session: a large file, a small one and a listing. The other servers
// want root's rights.
#include <kestal_ulx.h>

#include "peer_process.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr size_t large_size = 64 << 20;
constexpr size_t small_size = 4096;
constexpr int listed = 500;
constexpr const char *nobody = "daemon"; // an account of every system

// A folder to serve, and a free port to do it on.
class place {
public:
    place()
    {
        for (const char *name : {"/root", "/root/names", "/root/new", "/empty"})
            std::filesystem::create_directory(folder_.path() + name);
        std::ofstream(root() + "/large") << std::string(large_size, 'x');
        std::ofstream(root() + "/small") << std::string(small_size, 'x');
        for (int i = 0; i < listed; ++i)
            std::ofstream(root() + "/names/file" + std::to_string(i)) << i;
        std::filesystem::permissions(root() + "/new", std::filesystem::perms(0777));
    }

    std::string root() const { return folder_.path() + "/root"; }
    const std::string &port() const { return port_; }
    std::string file(const std::string &name, const std::string &content) const
    {
        std::ofstream(folder_.path() + "/" + name) << content;
        return folder_.path() + "/" + name;
    }
    std::string path(const std::string &name) const { return folder_.path() + "/" + name; }

private:
    kestal_bench::folder folder_;
    const std::string port_ = kestal_bench::free_port(kestal_open_listen_socket("127.0.0.1", 0));
};

using command = std::vector<std::string>;

command kestal(const place &at)
{
    return {KESTAL_FTPD, "--port", at.port(), "--user", "joe:secret:" + at.root()};
}

command vsftpd(const place &at)
{
    const std::string settings = "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + at.port() +
                                 "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + at.root() +
                                 "\nftp_username=" + nobody + "\nnopriv_user=" + nobody +
                                 "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                                 "anon_umask=000\nsecure_chroot_dir=" +
                                 at.path("empty") + "\nseccomp_sandbox=NO\nxferlog_enable=NO\n";
    return {kestal_bench::find_program("vsftpd"), at.file("vsftpd.conf", settings)};
}

command pure_ftpd(const place &at)
{
    const std::string accounts =
        at.file("accounts", "joe:$1$saltsalt$9xy1btjgzLYfb7hivXtC//:1:1::" + at.root() + "/./::::::::::::\n");
    kestal_bench::run({kestal_bench::find_program("pure-pw"), "mkdb", at.path("accounts.pdb"), "-f", accounts});
    return {kestal_bench::find_program("pure-ftpd"),
            "-S",
            "127.0.0.1," + at.port(),
            "-l",
            "puredb:" + at.path("accounts.pdb"),
            "-E",
            "-H",
            "-u",
            "1",
            "-g",
            at.path("pid")};
}

// One session that goes on from transfer to transfer.
class client {
public:
    client(const place &at, bool is_anonymous)
        : base_((is_anonymous ? "ftp://127.0.0.1:" : "ftp://joe:secret@127.0.0.1:") + at.port() + "/")
    {
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, take);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &moved_);
        curl_easy_setopt(curl_, CURLOPT_READFUNCTION, give);
        curl_easy_setopt(curl_, CURLOPT_READDATA, this);
        for (const auto option : {CURLOPT_BUFFERSIZE, CURLOPT_UPLOAD_BUFFERSIZE})
            curl_easy_setopt(curl_, option, 256L << 10);
    }
    ~client() { curl_easy_cleanup(curl_); }
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    // The number of bytes that came, or went.
    size_t fetch(const std::string &name) { return run(name, false, 0); }
    size_t store(const std::string &name, size_t size) { return run(name, true, size); }

private:
    size_t run(const std::string &name, bool is_upload, size_t size)
    {
        moved_ = 0;
        left_ = size;
        curl_easy_setopt(curl_, CURLOPT_URL, (base_ + name).c_str());
        curl_easy_setopt(curl_, CURLOPT_UPLOAD, is_upload ? 1L : 0L);
        return curl_easy_perform(curl_) == CURLE_OK ? moved_ : 0;
    }
    static size_t take(const char *, size_t, size_t size, void *total)
    {
        *static_cast<size_t *>(total) += size;
        return size;
    }
    static size_t give(char *, size_t, size_t room, void *self)
    {
        auto &here = *static_cast<client *>(self);
        const size_t size = std::min(room, here.left_);
        here.left_ -= size;
        here.moved_ += size;
        return size;
    }

    std::string base_;
    CURL *curl_ = curl_easy_init();
    size_t moved_ = 0;
    size_t left_ = 0;
};

template <command (*serve)(const place &), typename Transfer>
void transfer(benchmark::State &state, Transfer once)
{
    const place at;
    const kestal_bench::server server(serve(at));
    if (!kestal_bench::answers(at.port())) {
        state.SkipWithError("no server");
        return;
    }
    client peer(at, serve == vsftpd);
    once(peer); // logged in
    for (auto _ : state) {
        if (!once(peer)) {
            state.SkipWithError("not all of it");
            return;
        }
        state.PauseTiming();
        std::filesystem::remove(at.root() + "/new/file");
        state.ResumeTiming();
    }
}

template <typename Transfer>
void row(const std::string &name, Transfer once)
{
    benchmark::RegisterBenchmark((name + ":kestal").c_str(), transfer<kestal, Transfer>, once)->UseRealTime();
    if (!kestal_bench::find_program("vsftpd").empty())
        benchmark::RegisterBenchmark((name + ":vsftpd").c_str(), transfer<vsftpd, Transfer>, once)->UseRealTime();
    if (!kestal_bench::find_program("pure-ftpd").empty())
        benchmark::RegisterBenchmark((name + ":pure-ftpd").c_str(), transfer<pure_ftpd, Transfer>, once)->UseRealTime();
}

[[maybe_unused]] const bool registered = [] {
    row("FTP server, 64 MiB sent", [](client &peer) { return peer.fetch("large") == large_size; });
    row("FTP server, 64 MiB received", [](client &peer) { return peer.store("new/file", large_size) == large_size; });
    row("FTP server, 4 KiB sent", [](client &peer) { return peer.fetch("small") == small_size; });
    row("FTP server, 4 KiB received", [](client &peer) { return peer.store("new/file", small_size) == small_size; });
    row("FTP server, list of 500 files", [](client &peer) { return peer.fetch("names/") > listed * 50; });
    return true;
}();

} // namespace
