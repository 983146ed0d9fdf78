// soak MINUTES [FTPD-PORT]: the library's servers in this process, and fifty clients of them, half of them rude: they drop,
// stall and send garbage. When time is up everybody goes home, and live blocks, threads, descriptors and memory must be
// back where they began. A line a minute tells how things stand.
//
//   FTP      the library's server; downloads as streams, whole sessions by the client, rude peers on both connections
//   HTTP     heads parsed behind an event base with its dispatch service; requests in pieces of any size
//   TFTP     the library's client; servers of the test's own, of which a rude one loses, doubles, stalls and sends errors
//   SSDP     the library's listener; datagrams with and without sense
#include <kestal_ulx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int clients = 50;
constexpr size_t file_sizes[] = {0, 1, 511, 512, 4096, 70000, 1500000};

std::atomic<bool> over{false};
std::atomic<uint64_t> polite_done{0}, rude_done{0};
std::mutex failures_mutex;
std::map<std::string, uint64_t> failures;

void failed(const std::string &what)
{
    const std::lock_guard guard(failures_mutex);
    ++failures[what];
}

// Until the time is up, at most so long.
void stall(std::chrono::milliseconds most)
{
    for (const auto end = steady::now() + most; steady::now() < end && !over;)
        std::this_thread::sleep_for(20ms);
}

// --- what is served

struct served {
    std::filesystem::path home;
    std::map<std::string, std::string> files;
};

std::string noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char &byte : text)
        byte = static_cast<char>(random());
    return text;
}

served make_files()
{
    char name[] = "/tmp/kestal-soak-XXXXXX";
    served all{mkdtemp(name), {}};
    unsigned seed = 0;
    for (const size_t size : file_sizes) {
        const std::string file = "file" + std::to_string(size);
        all.files[file] = noise(size, ++seed);
        std::ofstream(all.home / file, std::ios::binary) << all.files[file];
    }
    std::filesystem::create_directory(all.home / "incoming");
    return all;
}

// --- sockets of the test's own

class connection {
public:
    explicit connection(int32_t port) : sock_(kestal_open_connect_socket("127.0.0.1", port, 5000)) {}
    ~connection() { close(); }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    bool is_open() const { return sock_ >= 0; }
    void close() { sock_ = sock_ < 0 ? -1 : (kestal_close_socket(sock_), -1); }
    bool send(const std::string &text) { return kestal_send(sock_, text.data(), text.size(), 2000) >= 0; }
    std::string receive(int32_t timeout = 5000)
    {
        char block[4096];
        const int32_t size = kestal_recv(sock_, block, sizeof block, timeout);
        return size <= 0 ? std::string() : std::string(block, static_cast<size_t>(size));
    }

private:
    int32_t sock_;
};

// --- HTTP: an event for each connection, whose context holds the parser

struct http_peer {
    kestal_event_t event;
    kestal_http_parser_t parser;
    size_t received;
};

void answer(kestal_event_t *event, int32_t sock, uint32_t what, void *context)
{
    auto *peer = static_cast<http_peer *>(context);
    if ((what & KESTAL_EVENT_UNASSIGNED) != 0) {
        kestal_destroy_http_parser(&peer->parser);
        kestal_close_socket(sock);
        kestal_free(peer);
        return;
    }
    if ((what & KESTAL_EVENT_ASSIGNED) != 0)
        return;
    char block[1024];
    const int32_t size = (what & KESTAL_EVENT_TIMEOUT) != 0
                             ? -1
                             : kestal_sys_recv(sock, block, sizeof block, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (size > 0 && (peer->received += static_cast<size_t>(size)) < 65536) {
        kestal_push_http_parser(&peer->parser, block, static_cast<uint64_t>(size));
        if ((peer->parser.m_flags & KESTAL_HTTP_PARSER_COMPLETE) == 0)
            return;
        uint64_t length = 0;
        const char *head = kestal_get_output_http_parser(&peer->parser, &length);
        const std::string body = head == nullptr ? "" : std::string(head, length);
        const std::string text =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        kestal_sys_send(sock, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    kestal_unassign_event(event);
}

void accept_http(kestal_event_t *event, int32_t listener, uint32_t what, void *)
{
    if ((what & (KESTAL_EVENT_ASSIGNED | KESTAL_EVENT_UNASSIGNED)) != 0)
        return;
    const int32_t sock = kestal_accept(listener, nullptr, nullptr, 0);
    if (sock < 0)
        return;
    auto *peer = static_cast<http_peer *>(kestal_calloc(1, sizeof(http_peer)));
    kestal_init_http_parser(&peer->parser);
    kestal_assign_event(event->m_base, &peer->event, sock, KESTAL_EVENT_READ | KESTAL_EVENT_PERSIST, answer, peer);
    kestal_add_event(&peer->event, 3000);
}

// --- TFTP servers, a polite one over IPv4 and a rude one over IPv6: each family has ports of its own, so that what comes too
// late for a rude transfer never meets a polite one that was given the same port.

class tftp_transfer {
public:
    tftp_transfer(const sockaddr_storage &peer, uint32_t length)
        : sock_(kestal_open_udp_socket(peer.ss_family == AF_INET6 ? "::1" : "127.0.0.1", 0)), peer_(peer),
          length_(length)
    {}
    ~tftp_transfer() { kestal_close_socket(sock_); }
    tftp_transfer(const tftp_transfer &) = delete;
    tftp_transfer &operator=(const tftp_transfer &) = delete;

    void send(const std::string &packet)
    {
        kestal_sys_sendto(sock_, packet.data(), packet.size(), MSG_NOSIGNAL, &peer_, length_);
    }

    // Whether the block was acknowledged. It goes out again each second: a busy kernel drops datagrams, and a client waits.
    bool deliver(uint16_t block, const std::string &data, int times)
    {
        const char high = static_cast<char>(block >> 8), low = static_cast<char>(block);
        for (; times > 0 && !over; --times) {
            send(std::string{0, 3, high, low} + data);
            char reply[600];
            while (kestal_recv(sock_, reply, sizeof reply, 1000) >= 4)
                if (reply[1] == 4 && reply[2] == high && reply[3] == low)
                    return true;
        }
        return false;
    }

private:
    int32_t sock_;
    sockaddr_storage peer_;
    uint32_t length_;
};

void serve_tftp(const served &all, tftp_transfer &to, const std::string &name, bool rude, unsigned seed)
{
    std::mt19937 random(seed);
    const auto file = all.files.find(name);
    if (file == all.files.end() || (rude && random() % 4 == 0))
        return to.send(std::string("\0\5\0\1no\0", 7));
    for (size_t block = 1, at = 0; at <= file->second.size(); ++block, at += 512) {
        const std::string data = file->second.substr(at, 512);
        if (rude && random() % 20 == 0)
            return; // says nothing more
        if (rude && random() % 5 == 0)
            to.send(std::string{0, 3, static_cast<char>(block >> 8), static_cast<char>(block)} + data);
        if (rude && random() % 20 == 0)
            to.send(noise(random() % 600, seed + static_cast<unsigned>(block)));
        if (!to.deliver(static_cast<uint16_t>(block), data, rude ? 2 : 20))
            return;
    }
}

void run_tftp_server(const served &all, int32_t sock, bool rude)
{
    std::atomic<int> transfers{0};
    for (unsigned seed = 0; !over; ++seed) {
        char packet[600] = {};
        sockaddr_storage peer = {};
        uint32_t length = sizeof peer;
        if (kestal_recvfrom(sock, packet, sizeof packet - 1, &peer, &length, 200) < 4)
            continue;
        ++transfers;
        std::thread([&, peer, length, name = std::string(packet + 2), rude, seed] {
            {
                tftp_transfer transfer(peer, length);
                serve_tftp(all, transfer, name, rude, seed);
            }
            --transfers;
        }).detach();
    }
    while (transfers > 0)
        std::this_thread::sleep_for(10ms);
}

// --- clients

struct ports {
    int32_t ftp, http, tftp, rude_tftp, ssdp;
};

class client {
public:
    client(const served &all, const ports &at, unsigned number) : all_(all), at_(at), number_(number), random_(number)
    {}

    void run()
    {
        while (!over) {
            if (number_ % 2 == 0) {
                be_polite();
                ++polite_done;
            } else {
                be_rude();
                ++rude_done;
            }
        }
    }

private:
    unsigned seed() { return static_cast<unsigned>(random_()); }
    uint32_t below(size_t limit) { return static_cast<uint32_t>(random_() % limit); }
    const std::pair<const std::string, std::string> &any_file()
    {
        return *std::next(all_.files.begin(), below(all_.files.size()));
    }
    std::string ftp_location(const std::string &file) const
    {
        return "ftp://soak:secret@127.0.0.1:" + std::to_string(at_.ftp) + "/" + file;
    }

    void be_polite()
    {
        switch (below(4)) {
        case 0:
            return read_stream(ftp_location(any_file().first), "ftp stream");
        case 1:
            return use_ftp();
        case 2:
            return ask_http();
        default: {
            const auto &file = *std::find_if(all_.files.begin(), all_.files.end(), [least = below(70000)](auto &each) {
                return each.second.size() >= least / 2;
            });
            return read_tftp(file.first, file.second);
        }
        }
    }

    void read_stream(const std::string &location, const char *what)
    {
        const std::string &expected = all_.files.at(location.substr(location.rfind('/') + 1));
        const uint32_t id = kestal_open_ctx_stream(location.c_str(), "rb", 0);
        if (id == KESTAL_INVALID_ID)
            return over ? void() : failed(what + std::string(": open"));
        std::string received;
        std::vector<char> block(65536);
        int64_t size = 0;
        while (kestal_ctx_is_readable(id, 10000) == 1 && (size = kestal_ctx_read(id, block.data(), block.size())) > 0)
            received.append(block.data(), static_cast<size_t>(size));
        if (received != expected && !over)
            failed(what + std::string(": content"));
        kestal_close_ctx(id);
        kestal_destroy_ctx(id);
    }

    void use_ftp()
    {
        kestal_ftp_t *ftp = kestal_open_ftp();
        const std::string name = "/incoming/of" + std::to_string(number_), text = noise(below(100000), number_);
        bool fine = kestal_ftp_connect(ftp, ftp_location("").c_str(), 21) == 0 &&
                    kestal_ftp_login(ftp, nullptr, nullptr, "I") == 0 &&
                    kestal_ftp_open_stream(ftp, 0, name.c_str(), "w") == 0;
        for (size_t sent = 0; fine && sent < text.size();) {
            const int32_t size = kestal_ftp_send_stream(ftp, text.data() + sent, text.size() - sent, 5000);
            fine = size > 0;
            sent += fine ? static_cast<size_t>(size) : 0;
        }
        fine = fine && kestal_ftp_close_stream(ftp) == 0;
        uint64_t size = 0;
        fine = fine && kestal_ftp_get_size(ftp, name.c_str(), &size) == 0 && size == text.size();
        fine = fine && kestal_ftp_open_stream(ftp, 0, nullptr, "l") == 0;
        char block[4096];
        while (fine && kestal_ftp_recv_stream(ftp, block, sizeof block, 5000) > 0)
            ;
        fine = fine && kestal_ftp_close_stream(ftp) == 0 && kestal_ftp_dele(ftp, name.c_str()) == 250 &&
               kestal_ftp_quit(ftp) == 221;
        if (!fine && !over)
            failed("ftp session");
        kestal_close_ftp(ftp);
    }

    void ask_http()
    {
        connection peer(at_.http);
        const std::string head = "GET /" + std::to_string(below(1000)) +
                                 " HTTP/1.1\r\nHost: soak\r\nX-Long: " + std::string(below(3000), 'x') + "\r\n\r\n";
        for (size_t at = 0; at < head.size();) {
            const size_t size = std::min<size_t>(head.size() - at, 1 + below(400));
            peer.send(head.substr(at, size));
            at += size;
        }
        std::string all;
        for (std::string part; !(part = peer.receive()).empty();)
            all += part;
        if (!all.ends_with(head) && !over)
            failed("http");
    }

    // One read; what came. A location's port is that of the polite server or of the rude one.
    static std::string receive_tftp(const std::string &location, const std::string &name, int32_t timeout)
    {
        kestal_tftp_t *tftp = kestal_open_tftp(0, location.c_str(), 1000);
        std::string received;
        if (tftp != nullptr && kestal_tftp_read_request(tftp, name.c_str(), nullptr, 1000) == 0)
            for (int32_t size; (size = kestal_tftp_read_data(tftp, timeout)) > 0;)
                received.append(reinterpret_cast<const char *>(tftp->m_data), static_cast<size_t>(size));
        kestal_close_tftp(tftp);
        return received;
    }

    // A request that the kernel dropped is made again.
    void read_tftp(const std::string &name, const std::string &expected)
    {
        const std::string location = "tftp://127.0.0.1:" + std::to_string(at_.tftp);
        std::string received = receive_tftp(location, name, 20000);
        if (received.empty() && !expected.empty() && !over)
            received = receive_tftp(location, name, 20000);
        if (received != expected && !over)
            failed("tftp");
    }

    void be_rude()
    {
        switch (below(8)) {
        case 0: { // here and gone
            connection peer(below(2) == 0 ? at_.ftp : at_.http);
            return;
        }
        case 1: { // garbage
            connection peer(below(2) == 0 ? at_.ftp : at_.http);
            peer.send(noise(below(20000), seed()));
            peer.receive(100);
            return;
        }
        case 2: { // half a line, and nothing more
            connection peer(below(2) == 0 ? at_.ftp : at_.http);
            peer.send(below(2) == 0 ? "USER so" : "GET / HT");
            return stall(std::chrono::milliseconds(below(6000)));
        }
        case 3: { // many commands at once, no answers read
            connection peer(at_.ftp);
            std::string many;
            for (uint32_t i = below(2000); i > 0; --i)
                many += "HELP\r\n";
            peer.send(many);
            return stall(std::chrono::milliseconds(below(1000)));
        }
        case 4:
            return half_a_transfer();
        case 5: // from a rude server
            receive_tftp("tftp://[::1]:" + std::to_string(at_.rude_tftp), any_file().first, 300);
            return;
        case 6: { // heads without an end
            connection peer(at_.http);
            for (uint32_t i = below(40); i > 0 && peer.send("X: " + noise(below(4000), seed()) + "\r\n"); --i)
                ;
            return;
        }
        default: {
            const std::string texts[] = {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n", noise(1500, seed()),
                                         "", "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n"};
            const std::string &text = texts[below(4)];
            kestal_send_udp_packet("127.0.0.1", at_.ssdp, text.data(), text.size(), 1000);
            return stall(std::chrono::milliseconds(below(20)));
        }
        }
    }

    // Logs in, asks for a file, and leaves in the midst, on one of the connections or by never coming to the second.
    void half_a_transfer()
    {
        connection control(at_.ftp);
        std::string replies;
        const auto ask = [&](const std::string &command) {
            control.send(command + "\r\n");
            return replies = control.receive(2000);
        };
        control.receive(2000);
        ask("USER soak");
        ask("PASS secret");
        ask("EPSV");
        const size_t bar = replies.find("|||");
        const int32_t port = bar == std::string::npos ? 0 : std::atoi(replies.c_str() + bar + 3);
        const bool comes = below(3) != 0 && port != 0;
        control.send(below(2) == 0 ? "RETR file1500000\r\n" : "STOR incoming/rude" + std::to_string(number_) + "\r\n");
        if (!comes)
            return stall(std::chrono::milliseconds(below(4000)));
        connection data(port);
        data.send("a few bytes");
        data.receive(500);
        if (below(2) == 0)
            stall(std::chrono::milliseconds(below(3000)));
        if (below(2) == 0)
            control.close();
        else
            data.close();
    }

    const served &all_;
    const ports &at_;
    unsigned number_;
    std::mt19937 random_;
};

// --- accounts

size_t entries(const char *folder)
{
    const std::filesystem::directory_iterator all(folder);
    return static_cast<size_t>(std::distance(begin(all), end(all)));
}

long resident_kilobytes()
{
    malloc_trim(0);
    std::ifstream status("/proc/self/statm");
    long total = 0, resident = 0;
    status >> total >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool is_sanitized = true; // a sanitizer keeps released memory for a while
#else
constexpr bool is_sanitized = false;
#endif

struct account {
    uint64_t blocks = kestal_get_alloc_count();
    size_t threads = entries("/proc/self/task");
    size_t descriptors = entries("/proc/self/fd");
};

int32_t port_of(int32_t sock)
{
    sockaddr_storage name = {};
    uint32_t length = sizeof name;
    kestal_getsockname(sock, &name, &length);
    return static_cast<int32_t>(kestal_sockaddr_get_port(&name));
}

// One run of everything for so long. The servers are made and released within.
void soak(const served &all, std::chrono::seconds duration)
{
    over = false;
    kestal_ftpd_t *ftpd = kestal_open_ftpd("127.0.0.1", 0);
    kestal_ftpd_add_user(ftpd, nullptr, "soak", "secret", all.home.c_str());
    kestal_ftpd_set_timeouts(ftpd, 5000, 3000, 2000);
    kestal_event_base_t *base = kestal_new_event_base();
    const int32_t http = kestal_open_listen_socket("127.0.0.1", 0);
    kestal_event_t listener;
    kestal_assign_event(base, &listener, http, KESTAL_EVENT_READ | KESTAL_EVENT_PERSIST, accept_http, nullptr);
    kestal_add_event(&listener, -1);
    kestal_event_base_start_service(base);
    const int32_t tftp = kestal_open_udp_socket("127.0.0.1", 0), rude_tftp = kestal_open_udp_socket("::1", 0);
    const int32_t probe = kestal_open_udp_socket("127.0.0.1", 0);
    const ports at = {static_cast<int32_t>(kestal_ftpd_get_port(ftpd)), port_of(http), port_of(tftp),
                      port_of(rude_tftp), port_of(probe)};
    kestal_close_socket(probe);
    kestal_ssdp_t *ssdp = kestal_open_ssdp();
    kestal_ssdp_set_option_int(ssdp, 0, 0, "multicast_ipv4_port", at.ssdp);
    kestal_ssdp_set_option_int(ssdp, 0, 0, "multicast_ipv6_port", at.ssdp);

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!over)
            kestal_ftpd_do(ftpd, 200);
    });
    threads.emplace_back([&] { run_tftp_server(all, tftp, false); });
    threads.emplace_back([&] { run_tftp_server(all, rude_tftp, true); });
    threads.emplace_back([&] { kestal_ssdp_start(ssdp); });
    for (unsigned number = 0; number < clients; ++number)
        threads.emplace_back([&, number] { client(all, at, number).run(); });

    const auto end = steady::now() + duration;
    for (auto next = steady::now() + 1min; steady::now() < end;) {
        std::this_thread::sleep_for(200ms);
        if (steady::now() < next)
            continue;
        next += 1min;
        const account now;
        std::printf("%llu polite, %llu rude; %llu blocks, %zu threads, %zu descriptors, %ld KB\n",
                    static_cast<unsigned long long>(polite_done), static_cast<unsigned long long>(rude_done),
                    static_cast<unsigned long long>(now.blocks), now.threads, now.descriptors, resident_kilobytes());
        std::fflush(stdout);
    }
    over = true;
    kestal_ssdp_stop(ssdp);
    for (std::thread &thread : threads)
        thread.join();
    kestal_close_ssdp(ssdp);
    kestal_close_ftpd(ftpd);
    kestal_event_base_stop_service(base);
    kestal_unassign_event(&listener);
    kestal_free_event_base(base);
    kestal_close_socket(http);
    kestal_close_socket(tftp);
    kestal_close_socket(rude_tftp);
    kestal_thread_pool_wait(30000);
}

bool same(const char *what, uint64_t before, uint64_t after)
{
    std::printf("%-12s %llu before, %llu after%s\n", what, static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after), before == after ? "" : "   DIFFERS");
    return before == after;
}

} // namespace

int main(int count, char **words)
{
    const auto minutes = std::chrono::duration<double, std::ratio<60>>(count > 1 ? std::atof(words[1]) : 3);
    kestal_init_network();
    kestal_load_plugin(nullptr, nullptr, nullptr);
    const served all = make_files();
    soak(all, 5s); // what is kept for good is there from now on
    const account before;
    const long memory = resident_kilobytes();
    soak(all, std::chrono::duration_cast<std::chrono::seconds>(minutes));
    // A thread is counted out a moment before the system has ended it.
    for (int i = 0; i < 100 && entries("/proc/self/task") > before.threads; ++i)
        std::this_thread::sleep_for(100ms);
    const account after;
    const long memory_after = resident_kilobytes();

    bool fine = same("blocks", before.blocks, after.blocks);
    fine = same("threads", before.threads, after.threads) && fine;
    fine = same("descriptors", before.descriptors, after.descriptors) && fine;
    std::printf("%-12s %ld KB before, %ld KB after\n", "memory", memory, memory_after);
    fine = fine && (is_sanitized || memory_after < memory + 16384);
    std::printf("%llu polite turns, %llu rude ones\n", static_cast<unsigned long long>(polite_done),
                static_cast<unsigned long long>(rude_done));
    for (const auto &[what, times] : failures)
        std::printf("a polite client failed %llu times: %s\n", static_cast<unsigned long long>(times), what.c_str());
    std::filesystem::remove_all(all.home);
    kestal_unload_all_plugin();
    kestal_uninit_network();
    return fine && failures.empty() && polite_done > 0 ? 0 : 1;
}
