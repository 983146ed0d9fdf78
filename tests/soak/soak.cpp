// soak MINUTES: the library's servers in this process, and fifty clients of them, half of them rude: they drop, stall and send
// garbage. When time is up everybody goes home, and live blocks, threads, descriptors and memory must be back where they
// began.
//
//   FTP      the library's server; downloads as streams, whole sessions by the client, rude peers on both connections
//   HTTP     heads parsed behind an event base with its dispatch service; requests in pieces of any size
//   TFTP     the library's client; servers of the test's own, of which the rude one loses, doubles, stalls and sends errors
//   SSDP     the library's listener; datagrams with and without sense
#include <kestal_ulx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned clients = 50;

std::atomic<bool> over{false};
std::atomic<unsigned long> polite_done{0}, rude_done{0}, failures{0};

// What a polite client expects must hold, until everybody goes home.
void expect(bool holds, const char *what)
{
    if (holds || over)
        return;
    std::printf("a polite client failed: %s\n", what);
    ++failures;
}

// Until the time is up, at most so long.
void stall(uint32_t most_ms)
{
    for (const auto end = steady::now() + std::chrono::milliseconds(most_ms); steady::now() < end && !over;)
        std::this_thread::sleep_for(20ms);
}

class dice {
public:
    explicit dice(unsigned seed) : random_(seed) {}
    uint32_t below(size_t limit) { return static_cast<uint32_t>(random_() % limit); }
    bool one_in(size_t many) { return below(many) == 0; }
    std::string noise(size_t size)
    {
        std::string text(size, '\0');
        for (char &byte : text)
            byte = static_cast<char>(random_());
        return text;
    }

private:
    std::mt19937 random_;
};

// What is served.
std::filesystem::path home;
std::map<std::string, std::string> files;

void make_files()
{
    char name[] = "/tmp/kestal-soak-XXXXXX";
    home = mkdtemp(name);
    for (const size_t size : {0u, 1u, 511u, 512u, 4096u, 70000u, 1500000u}) {
        const std::string file = "file" + std::to_string(size);
        files[file] = dice(1).noise(size);
        std::ofstream(home / file, std::ios::binary) << files[file];
    }
    std::filesystem::create_directory(home / "incoming");
}

// --- HTTP: an event for each connection, whose context is the parser

void answer(kestal_event_t *event, int32_t sock, uint32_t what, void *context)
{
    auto *parser = static_cast<kestal_http_parser_t *>(context);
    if ((what & KESTAL_EVENT_UNASSIGNED) != 0) {
        kestal_free_http_parser(parser);
        kestal_close_socket(sock);
        kestal_free(event);
        return;
    }
    if ((what & KESTAL_EVENT_ASSIGNED) != 0)
        return;
    char block[1024];
    const int32_t size =
        (what & KESTAL_EVENT_READ) != 0 ? kestal_sys_recv(sock, block, sizeof block, MSG_DONTWAIT) : -1;
    if (size > 0) {
        kestal_push_http_parser(parser, block, static_cast<uint64_t>(size));
        if ((parser->m_flags & KESTAL_HTTP_PARSER_COMPLETE) == 0)
            return;
        uint64_t length = 0;
        const char *head = kestal_get_output_http_parser(parser, &length);
        kestal_sys_send(sock, head, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    kestal_unassign_event(event);
}

void accept_http(kestal_event_t *listening, int32_t listener, uint32_t what, void *)
{
    const int32_t sock = (what & KESTAL_EVENT_READ) != 0 ? kestal_accept(listener, nullptr, nullptr, 0) : -1;
    if (sock < 0)
        return;
    auto *event = static_cast<kestal_event_t *>(kestal_calloc(1, sizeof(kestal_event_t)));
    kestal_assign_event(listening->m_base, event, sock, KESTAL_EVENT_READ | KESTAL_EVENT_PERSIST, answer,
                        kestal_new_http_parser());
    kestal_add_event(event, 3000);
}

// --- TFTP: one socket for all transfers, and for each peer the file that it reads

void serve_tftp(int32_t sock, bool rude)
{
    dice lot(7);
    std::map<uint32_t, const std::string *> reads; // by the peer's port
    while (!over) {
        char packet[600] = {};
        sockaddr_storage peer = {};
        uint32_t length = sizeof peer;
        if (kestal_recvfrom(sock, packet, sizeof packet - 1, &peer, &length, 200) < 4)
            continue;
        const auto send = [&](const std::string &text) {
            kestal_sys_sendto(sock, text.data(), text.size(), MSG_DONTWAIT, &peer, length);
        };
        const std::string *&file = reads[kestal_sockaddr_get_port(&peer)];
        const auto byte = [&packet](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(packet[at])); };
        const bool is_request = packet[1] == 1;
        if (is_request)
            file = files.contains(packet + 2) ? &files[packet + 2] : nullptr;
        if (file == nullptr || (rude && lot.one_in(20))) {
            send(std::string("\0\5\0\1no\0", 7));
            continue;
        }
        const size_t block = is_request ? 1 : byte(2) * 256 + byte(3) + 1, at = (block - 1) * 512;
        if (at > file->size() || (rude && lot.one_in(20)))
            continue; // all is there, or nothing more comes
        if (rude && lot.one_in(20))
            send(lot.noise(lot.below(600)));
        for (int times = rude && lot.one_in(5) ? 2 : 1; times > 0; --times)
            send(std::string{0, 3, static_cast<char>(block >> 8), static_cast<char>(block)} + file->substr(at, 512));
    }
}

// --- clients

struct {
    int32_t ftp, http, tftp, rude_tftp;
} ports;

class connection {
public:
    explicit connection(int32_t port) : sock_(kestal_open_connect_socket("127.0.0.1", port, 5000)) {}
    ~connection() { kestal_close_socket(sock_); }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    bool send(const std::string &text) { return kestal_send(sock_, text.data(), text.size(), 2000) >= 0; }
    std::string receive(int32_t timeout)
    {
        char block[4096];
        const int32_t size = kestal_recv(sock_, block, sizeof block, timeout);
        return size <= 0 ? std::string() : std::string(block, static_cast<size_t>(size));
    }

private:
    int32_t sock_;
};

class client {
public:
    explicit client(unsigned number) : number_(number), lot_(number) {}

    void run()
    {
        constexpr void (client::*polite[])() = {&client::read_stream, &client::use_ftp, &client::ask_http,
                                                &client::read_tftp};
        constexpr void (client::*rude[])() = {&client::connect_in_vain, &client::leave_a_transfer,
                                              &client::read_rude_tftp, &client::send_datagram};
        while (!over) {
            (this->*(number_ % 2 == 0 ? polite : rude)[lot_.below(4)])();
            ++(number_ % 2 == 0 ? polite_done : rude_done);
        }
    }

private:
    const std::pair<const std::string, std::string> &any_file()
    {
        return *std::next(files.begin(), lot_.below(files.size()));
    }
    std::string ftp_location() const { return "ftp://soak:secret@127.0.0.1:" + std::to_string(ports.ftp) + "/"; }

    void read_stream()
    {
        const auto &[name, expected] = any_file();
        const uint32_t id = kestal_open_ctx_stream((ftp_location() + name).c_str(), "rb", 0);
        std::string received;
        std::vector<char> block(65536);
        int64_t size = 0;
        while (kestal_ctx_is_readable(id, 10000) == 1 && (size = kestal_ctx_read(id, block.data(), block.size())) > 0)
            received.append(block.data(), static_cast<size_t>(size));
        expect(id != KESTAL_INVALID_ID && received == expected, "ftp stream");
        kestal_close_ctx(id);
        kestal_destroy_ctx(id);
    }

    void use_ftp()
    {
        kestal_ftp_t *ftp = kestal_open_ftp();
        const std::string name = "/incoming/of" + std::to_string(number_), text = lot_.noise(lot_.below(100000));
        bool fine = kestal_ftp_connect(ftp, ftp_location().c_str(), 21) == 0 &&
                    kestal_ftp_login(ftp, nullptr, nullptr, "I") == 0 &&
                    kestal_ftp_open_stream(ftp, 0, name.c_str(), "w") == 0;
        int32_t size = 0;
        for (size_t sent = 0; fine && sent < text.size(); sent += static_cast<size_t>(size))
            fine = (size = kestal_ftp_send_stream(ftp, text.data() + sent, text.size() - sent, 5000)) > 0;
        uint64_t stored = 0;
        fine = fine && kestal_ftp_close_stream(ftp) == 0 && kestal_ftp_get_size(ftp, name.c_str(), &stored) == 0 &&
               stored == text.size() && kestal_ftp_dele(ftp, name.c_str()) == 250 && kestal_ftp_quit(ftp) == 221;
        expect(fine, "ftp session");
        kestal_close_ftp(ftp);
    }

    void ask_http()
    {
        connection peer(ports.http);
        const std::string head = "GET /" + std::to_string(lot_.below(1000)) +
                                 " HTTP/1.1\r\nHost: soak\r\nX-Long: " + std::string(lot_.below(3000), 'x') +
                                 "\r\n\r\n";
        for (size_t at = 0, size = 0; at < head.size(); at += size)
            peer.send(head.substr(at, size = 1 + lot_.below(400)));
        std::string all;
        for (std::string part; !(part = peer.receive(5000)).empty();)
            all += part;
        expect(all == head, "http");
    }

    static std::string receive_tftp(const std::string &host, int32_t port, const std::string &name, int32_t timeout)
    {
        kestal_tftp_t *tftp = kestal_open_tftp(0, ("tftp://" + host + ":" + std::to_string(port)).c_str(), 1000);
        kestal_tftp_read_request(tftp, name.c_str(), nullptr, 1000);
        std::string received;
        for (int32_t size; (size = kestal_tftp_read_data(tftp, timeout)) > 0;)
            received.append(reinterpret_cast<const char *>(tftp->m_data), static_cast<size_t>(size));
        kestal_close_tftp(tftp);
        return received;
    }

    // A busy kernel drops datagrams, and this server sends none twice: what got lost is asked for again.
    void read_tftp()
    {
        const auto &[name, expected] = any_file();
        bool fine = false;
        for (int turn = 0; turn < 3 && !fine && !over; ++turn)
            fine = receive_tftp("127.0.0.1", ports.tftp, name, 5000) == expected;
        expect(fine, "tftp");
    }

    void read_rude_tftp() { receive_tftp("[::1]", ports.rude_tftp, any_file().first, 300); }

    void connect_in_vain()
    {
        connection peer(lot_.one_in(2) ? ports.ftp : ports.http);
        switch (lot_.below(5)) {
        case 0: // here and gone
            return;
        case 1: // garbage
            peer.send(lot_.noise(lot_.below(20000)));
            return stall(100);
        case 2: // half a line, and nothing more
            peer.send(lot_.one_in(2) ? "USER so" : "GET / HT");
            return stall(lot_.below(6000));
        case 3: { // many commands at once, no answers read
            std::string many;
            for (uint32_t i = lot_.below(2000); i > 0; --i)
                many += "HELP\r\n";
            peer.send(many);
            return stall(lot_.below(1000));
        }
        default: // a head without an end
            for (uint32_t i = lot_.below(40); i > 0 && peer.send("X: " + lot_.noise(lot_.below(4000)) + "\r\n"); --i)
                ;
        }
    }

    void send_datagram()
    {
        const std::string texts[] = {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n", lot_.noise(1500), "",
                                     "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n"};
        const std::string &text = texts[lot_.below(4)];
        kestal_send_udp_packet("127.0.0.1", 1900, text.data(), text.size(), 1000);
        stall(lot_.below(20));
    }

    // Logs in, asks for a file, and leaves in the midst, on either connection first, or never comes to the second.
    void leave_a_transfer()
    {
        auto control = std::make_unique<connection>(ports.ftp);
        control->receive(2000);
        std::string reply;
        for (const char *command : {"USER soak\r\n", "PASS secret\r\n", "EPSV\r\n"}) {
            control->send(command);
            reply = control->receive(2000);
        }
        control->send(lot_.one_in(2) ? "RETR file1500000\r\n"
                                     : "STOR incoming/rude" + std::to_string(number_) + "\r\n");
        const size_t bar = reply.find("|||");
        if (bar == std::string::npos || lot_.one_in(3))
            return stall(lot_.below(4000));
        connection data(std::atoi(reply.c_str() + bar + 3));
        data.send("a few bytes");
        data.receive(500);
        stall(lot_.below(3000));
        if (lot_.one_in(2))
            control.reset();
    }

    unsigned number_;
    dice lot_;
};

// --- accounts

long entries(const char *folder)
{
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long spare_kilobytes = 1 << 30; // a sanitizer keeps released memory for a while
#else
constexpr long spare_kilobytes = 65536; // what malloc keeps of so many threads' memory, though nothing in it is used
#endif

struct account {
    const char *what;
    long now, spare;
};

std::vector<account> accounts()
{
    malloc_trim(0);
    long all_pages = 0, pages = 0;
    std::ifstream("/proc/self/statm") >> all_pages >> pages;
    const struct mallinfo2 heap = mallinfo2();
    return {{"blocks", static_cast<long>(kestal_get_alloc_count()), 0},
            {"threads", entries("/proc/self/task"), 0},
            {"descriptors", entries("/proc/self/fd"), 0},
            {"KB in use", static_cast<long>((heap.uordblks + heap.hblkhd) / 1024), 256},
            {"KB resident", pages * (sysconf(_SC_PAGESIZE) / 1024), spare_kilobytes}};
}

int32_t port_of(int32_t sock)
{
    sockaddr_storage name = {};
    uint32_t length = sizeof name;
    kestal_getsockname(sock, &name, &length);
    return static_cast<int32_t>(kestal_sockaddr_get_port(&name));
}

// One run of everything for so long. The servers are made and released within.
void soak(uint32_t milliseconds)
{
    over = false;
    kestal_ftpd_t *ftpd = kestal_open_ftpd("127.0.0.1", 0);
    kestal_ftpd_add_user(ftpd, nullptr, "soak", "secret", home.c_str());
    kestal_ftpd_set_timeouts(ftpd, 5000, 3000, 2000);
    kestal_event_base_t *base = kestal_new_event_base();
    const int32_t http = kestal_open_listen_socket("127.0.0.1", 0);
    kestal_event_t *listening =
        kestal_new_event(base, http, KESTAL_EVENT_READ | KESTAL_EVENT_PERSIST, accept_http, nullptr);
    kestal_add_event(listening, -1);
    kestal_event_base_start_service(base);
    const int32_t tftp = kestal_open_udp_socket("127.0.0.1", 0), rude_tftp = kestal_open_udp_socket("::1", 0);
    ports = {static_cast<int32_t>(kestal_ftpd_get_port(ftpd)), port_of(http), port_of(tftp), port_of(rude_tftp)};
    kestal_ssdp_t *ssdp = kestal_open_ssdp();

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!over)
            kestal_ftpd_do(ftpd, 200);
    });
    threads.emplace_back(serve_tftp, tftp, false);
    threads.emplace_back(serve_tftp, rude_tftp, true);
    threads.emplace_back(kestal_ssdp_start, ssdp);
    for (unsigned number = 0; number < clients; ++number)
        threads.emplace_back([number] { client(number).run(); });

    stall(milliseconds);
    over = true;
    kestal_ssdp_stop(ssdp);
    for (std::thread &thread : threads)
        thread.join();
    kestal_close_ssdp(ssdp);
    kestal_close_ftpd(ftpd);
    kestal_event_base_stop_service(base);
    kestal_free_event(listening);
    kestal_free_event_base(base);
    for (const int32_t sock : {http, tftp, rude_tftp})
        kestal_close_socket(sock);
    kestal_thread_pool_wait(-1);
}

} // namespace

int main(int count, char **words)
{
    kestal_init_network();
    kestal_load_plugin(nullptr, nullptr, nullptr);
    make_files();
    soak(5000); // what is kept for good is there from now on
    const std::vector<account> before = accounts();
    soak(static_cast<uint32_t>((count > 1 ? std::atof(words[1]) : 3) * 60000));
    // A thread is counted out a moment before the system has ended it.
    for (int i = 0; i < 100 && entries("/proc/self/task") > before[1].now; ++i)
        std::this_thread::sleep_for(100ms);
    bool fine = polite_done > 0 && failures == 0;
    std::printf("%lu polite turns, %lu rude ones\n", polite_done.load(), rude_done.load());
    const std::vector<account> after = accounts();
    for (size_t i = 0; i < after.size(); ++i) {
        std::printf("%ld %s before, %ld after\n", before[i].now, after[i].what, after[i].now);
        fine = fine && after[i].now <= before[i].now + after[i].spare;
    }
    std::filesystem::remove_all(home);
    kestal_unload_all_plugin();
    kestal_uninit_network();
    return fine ? 0 : 1;
}
