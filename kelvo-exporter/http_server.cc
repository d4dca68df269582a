/*
 * Runs one libmicrohttpd daemon per listening socket, plus three threads of its own for readings,
 * password checks and connection deadlines. A request enters at handle, which answers it directly
 * or suspends it and queues a Job; the thread that takes the job fills in the RequestState and
 * resumes the connection, and handle is then called again and goes on from the phase stored there.
 * The queues, the connection table and the stopping flag share one mutex and one condition
 * variable. On shutdown the threads are joined before the daemons stop, because they still resume
 * connections as they end.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <thread>

#include "auth_log.h"
#include "gzip_body.h"
#include "listen_address.h"
#include "metrics.h"
#include "tls_state.h"

namespace kelvo {

namespace {

// Taken off the time-out a scraper announces, when that is more than twice this long
// (scrape_timeout).
constexpr std::chrono::milliseconds kTransferMargin{250};
// No byte moved for this long ends a connection (a reader that stopped).
constexpr unsigned kInactivitySeconds = 30;
// Password checks waiting at most; beyond, 503 at once.
constexpr std::size_t kAuthQueued = 64;

// Monotonic, so that setting the wall clock neither expires nor extends a connection's deadline.
std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// What is known of one connection (MHD's socket context).
struct ConnState {
    // Stays -1 when MHD reports no descriptor; such a connection is not entered in conns, so the
    // watchdog does not see it.
    int fd = -1;
    // In now_ns() time. Atomic because completed() writes it without the mutex while the watchdog
    // may be reading it.
    std::atomic<std::int64_t> deadline_ns{0};
    std::atomic<bool> exempt{false};  // suspended for its answer, or sending it
    // Taken once when the connection starts and used for all its requests, so a newer
    // configuration applies to later connections only.
    std::shared_ptr<const ActiveWebConfig> web;
    std::string peer;
};

// Where handle goes on at its next call. A scrape whose password needs a bcrypt check passes
// through all four in this order; without users, or with a password verified before, auth_wait is
// skipped.
enum class Phase { fresh, auth_wait, authorized, scrape_wait };

// What is known of one request (MHD's request context).
struct RequestState {
    Phase phase = Phase::fresh;
    // Written by the auth thread while the request is suspended, read by handle after the resume.
    bool auth_ok = false;
    bool gzip = false;
    // May be shared with other requests answered from the same reading.
    std::shared_ptr<const std::string> body;
    int status = 200;
};

// Work for the scrape or the auth thread. conn and rs are borrowed: they stay valid while the
// connection is suspended, and must not be used once it has been resumed.
struct Job {
    MHD_Connection* conn;
    RequestState* rs;
    std::chrono::milliseconds timeout{0};
    // Keeps the users a password is checked against alive, even if the configuration is replaced
    // meanwhile; null for a scrape.
    std::shared_ptr<const ActiveWebConfig> web;
    std::string user, password, peer;
    std::chrono::steady_clock::time_point deadline{};  // of a scrape: its arrival plus timeout
};

std::string peer_text(const sockaddr* sa) {
    if (sa == nullptr) return "?";
    char host[64] = "";
    if (sa->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a6->sin6_port));
    }
    if (sa->sa_family == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a4->sin_port));
    }
    return "?";
}

}  // namespace

// The state behind the opaque handle of the header. Members are public because the MHD callbacks,
// which are free functions, work on them directly through the pointer given as cls.
class HttpServer {
public:
    HttpServer(const HttpSettings& s, const ScrapeCollector& c) : settings(s), collector(c) {}
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Also runs when start_http_server gives up halfway, with some daemons started and no threads
    // yet.
    ~HttpServer() { stop(); }

    void stop();
    void scrape_loop();
    // Parts of it: answers the scrapes whose deadline has passed (kelvo_up
    // 0); answers every scrape waiting with the reading that ended.
    void answer_late();
    void answer_all(const std::shared_ptr<const Exposition>& done);
    void auth_loop();
    void watchdog_loop();

    // A copy, so the caller's settings may go; the collector is only referenced.
    HttpSettings settings;
    const ScrapeCollector& collector;
    std::vector<MHD_Daemon*> daemons;
    std::vector<std::string> addresses;
    // Decides at start whether the daemons speak TLS, and serves for connections that have no
    // configuration of their own.
    std::shared_ptr<const ActiveWebConfig> initial_web;
    std::shared_ptr<const std::string> landing;

    // Guards stopping, both queues and conns.
    std::mutex mutex;
    // One condition for three threads that wait on different predicates, hence notify_all:
    // notify_one could wake the wrong one and the job would lie there.
    std::condition_variable wake;
    bool stopping = false;
    std::deque<Job> scrapes, auths;
    // By descriptor. The states belong to notify_connection, which creates and deletes them; the
    // table only borrows them for the watchdog.
    std::map<int, ConnState*> conns;
    std::vector<std::thread> threads;
    AuthFailureLog auth_log{stderr};
};

// Defined here because HttpServer is an incomplete type to those who include the header, and
// delete needs the whole class.
void HttpServerDeleter::operator()(HttpServer* server) const { delete server; }

std::vector<std::string> listening_addresses(const HttpServer& server) { return server.addresses; }

namespace {

std::string landing_page(const std::string& path) {
    return "<!DOCTYPE html>\n"
           "<html><head><title>kelvo-exporter</title></head>\n"
           "<body><h1>kelvo-exporter " KELVO_EXPORTER_VERSION
           "</h1>\n"
           "<p>Metrics of the ZOLT6100 display-offload cards, their VMs and sessions.</p>\n"
           "<p><a href=\"" +
           path + "\">Metrics</a></p>\n</body></html>\n";
}

std::shared_ptr<const std::string> text_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Called by MHD when it is done with a response: drops that response's reference, and the text
// goes with the last one.
void free_body(void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }

enum class Extra { none, challenge, allow };

// Queues an answer with its headers. The body is not copied: MHD reads it in place, so each
// response holds a reference of its own to the text.
MHD_Result queue(HttpServer& srv, MHD_Connection* conn, ConnState* cs, int status, const char* type,
                 const std::shared_ptr<const std::string>& body, bool gzip, Extra extra = Extra::none) {
    auto* hold = new std::shared_ptr<const std::string>(body);
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), const_cast<char*>(body->data()), free_body, hold);
    // No response took over the reference, so it is dropped here.
    if (r == nullptr) {
        delete hold;
        return MHD_NO;
    }
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (gzip) MHD_add_response_header(r, "Content-Encoding", "gzip");
    // Index 5 tells "text/plain" from "text/html": of the 200 answers only the exposition varies
    // with Accept-Encoding, the landing page is never compressed.
    if (status == 200 && type[5] == 'p') MHD_add_response_header(r, "Vary", "Accept-Encoding");
    if (extra == Extra::challenge) MHD_add_response_header(r, "WWW-Authenticate", "Basic realm=\"kelvo-exporter\"");
    if (extra == Extra::allow) MHD_add_response_header(r, "Allow", "GET, HEAD");
    const ActiveWebConfig* web = cs != nullptr && cs->web ? cs->web.get() : srv.initial_web.get();
    if (web != nullptr)
        for (const auto& [name, value] : web->config.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
    // Set before the answer is queued; completed() takes it back together with a new deadline.
    if (cs != nullptr) cs->exempt = true;  // sending: bounded by inactivity only
    MHD_Result rc = MHD_queue_response(conn, static_cast<unsigned>(status), r);
    // Gives up this function's reference only; a queued response is kept by MHD until it has been
    // sent.
    MHD_destroy_response(r);
    return rc;
}

MHD_Result queue_text(HttpServer& srv, MHD_Connection* conn, ConnState* cs, int status, const char* text,
                      Extra extra = Extra::none) {
    return queue(srv, conn, cs, status, "text/plain; charset=utf-8", text_of(text), false, extra);
}

// The state notify_connection stored for this connection, or null; callers cope with null.
ConnState* conn_state(MHD_Connection* conn) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return ci != nullptr ? static_cast<ConnState*>(ci->socket_context) : nullptr;
}

// The path of a request target: origin form as is, absolute form
// ("http://host/p") its path.
std::string_view target_path(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) {
            auto slash = url.find('/', scheme.size());
            return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
        }
    }
    return url;
}

// Suspends the request and queues its job for a thread (the auth or the
// scrape thread), which resumes it with its answer.
MHD_Result hand_over(HttpServer& srv, MHD_Connection* conn, ConnState* cs, RequestState* rs, Phase phase,
                     std::deque<Job>& queue_of, Job job) {
    // All that the request needs is set before the job is queued, since the other thread may
    // resume it at any moment after that.
    rs->phase = phase;
    // The wait for an answer must not count against the client's deadline, or the watchdog would
    // cut the connection.
    if (cs != nullptr) cs->exempt = true;
    // Suspended before the job can be seen: a thread that took it at once would otherwise resume a
    // connection not yet suspended, and the suspension that followed would have nobody to end it.
    MHD_suspend_connection(conn);
    {
        std::lock_guard lock(srv.mutex);
        queue_of.push_back(std::move(job));
    }
    srv.wake.notify_all();
    return MHD_YES;
}

// Basic authentication, when the configuration has users: a known digest
// passes at once, anything else goes to bcrypt on the auth thread (a flood
// of attempts waits there, and beyond kAuthQueued is told to come back).
// MHD_YES with the request suspended, MHD_NO when nothing was queued, or the
// result of queueing a refusal.
MHD_Result authenticate(HttpServer& srv, MHD_Connection* conn, ConnState* cs, RequestState* rs,
                        const std::shared_ptr<const ActiveWebConfig>& web, bool& decided) {
    // Stays true when the return value is final for this call of handle. It becomes false only for
    // a password verified before, and the caller then goes on to route.
    decided = true;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(conn, &password);
    // No usable Basic credentials: the challenge asks the client for them. Either string may be
    // present alone, and what the library allocated is given back to it.
    if (user == nullptr || password == nullptr) {
        if (user != nullptr) MHD_free(user);
        if (password != nullptr) MHD_free(password);
        return queue_text(srv, conn, cs, 401, "Unauthorized.\n", Extra::challenge);
    }
    // The job holds copies of both strings, so the library's can be freed right away.
    Job j{conn, rs, {}, web, user, password, cs != nullptr ? cs->peer : "?", {}};
    MHD_free(user);
    MHD_free(password);
    if (verified_before(*web, j.user, j.password)) {
        decided = false;
        return MHD_YES;
    }
    std::size_t waiting = 0;
    {
        std::lock_guard lock(srv.mutex);
        waiting = srv.auths.size();
    }
    // With 64 checks queued the next request gets 503. The one being computed has already left the
    // queue and is not counted.
    if (waiting >= kAuthQueued) return queue_text(srv, conn, cs, 503, "Too many authentication checks waiting.\n");
    return hand_over(srv, conn, cs, rs, Phase::auth_wait, srv.auths, std::move(j));
}

// An authorized request: the landing page, the telemetry path (a reading on
// the scrape thread), 404 or 405.
MHD_Result route(HttpServer& srv, MHD_Connection* conn, ConnState* cs, RequestState* rs, std::string_view path,
                 std::string_view method) {
    // The path is looked at before the method: a POST to an unknown path gets 404, a POST to the
    // telemetry path 405. With "/" as telemetry path the metrics win over the landing page.
    bool metrics = path == srv.settings.telemetry_path;
    if (!metrics && path != "/") return queue_text(srv, conn, cs, 404, "Not found.\n");
    if (method != "GET" && method != "HEAD")
        return queue_text(srv, conn, cs, 405, "Only GET and HEAD are served.\n", Extra::allow);
    if (!metrics) return queue(srv, conn, cs, 200, "text/html; charset=utf-8", srv.landing, false);
    Job j{conn, rs, {}, nullptr, {}, {}, {}, {}};
    j.timeout =
        scrape_timeout(srv.collector.default_timeout(),
                       MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"));
    // Counted from the arrival, so time spent queued behind a running reading is part of it.
    j.deadline = std::chrono::steady_clock::now() + j.timeout;
    // Noted now for the scrape thread, which decides from this flag whether a compressed text is
    // needed.
    rs->gzip = accepts_gzip(MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Accept-Encoding"));
    return hand_over(srv, conn, cs, rs, Phase::scrape_wait, srv.scrapes, std::move(j));
}

// MHD calls this several times for one request: first with *con_cls null, then for any body data,
// then when the request is complete, and again after each resume. The RequestState kept in
// *con_cls carries the progress between calls and is deleted in completed().
MHD_Result handle(void* cls, MHD_Connection* conn, const char* url, const char* method, const char* /*version*/,
                  const char* /*upload_data*/, size_t* upload_data_size, void** con_cls) {
    auto& srv = *static_cast<HttpServer*>(cls);
    auto* rs = static_cast<RequestState*>(*con_cls);
    ConnState* cs = conn_state(conn);
    std::string_view m = method != nullptr ? method : "";
    if (rs == nullptr) {
        rs = new RequestState;
        *con_cls = rs;
        // A GET or HEAD is answered at the next call, once the whole request
        // is in: an answer given before that ends the connection instead of
        // keeping it alive. Other methods are answered at once, and closed.
        if (m == "GET" || m == "HEAD") return MHD_YES;
    }
    // Setting the size to zero tells MHD that the data was consumed; left as it was, the same
    // bytes would be offered again.
    if (*upload_data_size != 0) {  // a body is read and dropped
        *upload_data_size = 0;
        return MHD_YES;
    }
    switch (rs->phase) {
        case Phase::fresh: {
            // Users come from the configuration the connection started with.
            std::shared_ptr<const ActiveWebConfig> web = cs != nullptr ? cs->web : srv.initial_web;
            if (web && !web->config.users.empty()) {
                bool decided = false;
                MHD_Result rc = authenticate(srv, conn, cs, rs, web, decided);
                // Not decided means the password is known, and the request is routed within this
                // same call.
                if (decided) return rc;
            }
            break;
        }
        case Phase::auth_wait:
            // Resumed by the auth thread. A refusal also comes from a shutdown that found the
            // check still queued.
            if (!rs->auth_ok) return queue_text(srv, conn, cs, 401, "Unauthorized.\n", Extra::challenge);
            break;
        // Resumed by the scrape thread with body and status filled in. A status other than 200
        // carries a message and not an exposition, hence the plain content type without a version.
        case Phase::scrape_wait:
            return queue(srv, conn, cs, rs->status,
                         rs->status == 200 ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8",
                         rs->body, rs->gzip && rs->status == 200);
        case Phase::authorized: break;
    }
    // route moves the phase on to scrape_wait when it hands over a scrape; its other answers end
    // the request.
    rs->phase = Phase::authorized;
    return route(srv, conn, cs, rs, target_path(url != nullptr ? url : ""), m);
}

// A job's answer handed to its request, which is resumed to send it.
void finish(Job& j, std::shared_ptr<const std::string> body, int status) {
    j.rs->body = std::move(body);
    j.rs->status = status;
    MHD_resume_connection(j.conn);
}

}  // namespace

// Takes the expired jobs out of the queue under the lock and answers them after releasing it, so
// that making the texts does not hold up requests being queued.
void HttpServer::answer_late() {
    std::unique_lock lock(mutex);
    std::deque<Job> late;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = scrapes.begin(); it != scrapes.end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        late.push_back(std::move(*it));
        it = scrapes.erase(it);
    }
    lock.unlock();
    for (Job& j : late) {
        // Deadline less time-out is the arrival. With a time-out of 5 s and a look 0.02 s after
        // the deadline, 5.02 s is reported.
        const double waited = std::chrono::duration<double>(now - (j.deadline - j.timeout)).count();
        finish(j, text_of(exposition_text(*collector.gave_up(waited))), 200);
    }
}

// Empties the queue in one step, including scrapes that came while the reading ran; one that
// arrives after the swap waits for the next reading. The uncompressed body shares ownership of the
// exposition, which therefore lives until its last response is gone.
void HttpServer::answer_all(const std::shared_ptr<const Exposition>& done) {
    std::unique_lock lock(mutex);
    std::deque<Job> batch;
    batch.swap(scrapes);
    lock.unlock();
    // The reading's own text, shared rather than copied, and one gzip of it.
    std::shared_ptr<const std::string> plain(done, &exposition_text(*done)), packed;
    for (Job& j : batch) {
        // Compressed at the first job that wants it, so a batch without gzip clients costs no
        // compression.
        if (j.rs->gzip) {
            if (!packed) {
                std::string z = gzip_body(*plain);
                packed = z.empty() ? nullptr : text_of(std::move(z));
            }
            // zlib failed: this client gets the plain text, and the flag is cleared so that no
            // Content-Encoding is announced.
            if (!packed) j.rs->gzip = false;
        }
        finish(j, j.rs->gzip ? packed : plain, 200);
    }
}

void HttpServer::scrape_loop() {
    using Clock = std::chrono::steady_clock;
    // How often the waiting scrapes are looked at while a reading runs, so
    // that one that arrived with a short deadline is answered at it.
    constexpr std::chrono::milliseconds kLook{20};
    // Held whenever wake.wait is entered and when the loop ends; released while the collector
    // works and while answers are made.
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !scrapes.empty(); });
        if (stopping) break;
        lock.unlock();
        // One reading for every scrape waiting now and every one that comes
        // while it runs, its text (and gzip) made once for them all; a scrape
        // whose own deadline passes first is answered then, kelvo_up 0, and
        // the reading goes on for the others (scrape.h).
        const std::uint64_t reading = collector.ask();
        for (;;) {
            lock.lock();
            // The wait ends after 20 ms or at the earliest deadline, whichever is first: a scrape
            // with 5 ms left shortens it to 5 ms. The queue is searched anew each round because
            // scrapes arrive meanwhile.
            Clock::time_point earliest = Clock::now() + kLook;
            for (const Job& j : scrapes) earliest = std::min(earliest, j.deadline);
            // Everyone has been answered late, or the server is stopping: nobody is left to wait
            // for this reading.
            const bool none = scrapes.empty() || stopping;
            lock.unlock();
            if (none) break;
            // Null means the reading had not ended by then; expired scrapes are answered and the
            // wait goes on.
            if (std::shared_ptr<const Exposition> done = collector.wait(reading, earliest)) {
                answer_all(done);
                break;
            }
            answer_late();
        }
        lock.lock();
    }
    // Those still queued are suspended, and MHD requires connections to be resumed before their
    // daemon is stopped.
    for (Job& j : scrapes) finish(j, text_of("The exporter is stopping.\n"), 503);
    scrapes.clear();
}

// Checks one password at a time. The lock is released during bcrypt, which is slow on purpose;
// otherwise every event thread that queues a job would stand still meanwhile.
void HttpServer::auth_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !auths.empty(); });
        if (stopping) break;
        Job j = std::move(auths.front());
        auths.pop_front();
        lock.unlock();
        bool ok = check_basic_auth(*j.web, j.user, j.password);
        if (!ok) auth_log.failed(j.user, j.peer);
        // Stored before the resume, because handle reads it as soon as the connection runs again.
        j.rs->auth_ok = ok;
        MHD_resume_connection(j.conn);
        lock.lock();
    }
    // Checks not made before the stop count as refused; they are resumed so that the daemons can
    // be stopped.
    for (Job& j : auths) {
        j.rs->auth_ok = false;
        MHD_resume_connection(j.conn);
    }
    auths.clear();
}

// Ends the connections past their deadline: shutting the socket down wakes
// the event loop, which then closes it. The table is changed under the same
// lock by the connection's start and close, so a descriptor seen here is
// still the connection's.
void HttpServer::watchdog_loop() {
    std::unique_lock lock(mutex);
    // Wakes meant for the other threads do not end this wait, as only stopping does before the 200
    // ms are over. A connection due at 10 s is thus ended between 10 and about 10.2 s.
    while (!wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping; })) {
        std::int64_t now = now_ns();
        for (auto& [fd, cs] : conns) {
            if (cs->exempt) continue;
            if (now > cs->deadline_ns.load()) {
                // Only shut down, not closed: the descriptor still belongs to MHD.
                shutdown(fd, SHUT_RDWR);
                cs->exempt = true;  // once
            }
        }
    }
}

void HttpServer::stop() {
    {
        // Set under the mutex, so that a thread between testing its predicate and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
    // Cleared, like the daemons below, so that a second call finds nothing to do.
    threads.clear();
    // Called without the mutex: stopping closes the remaining connections, and notify_connection
    // locks it for each of them.
    for (MHD_Daemon* d : daemons) MHD_stop_daemon(d);
    daemons.clear();
}

namespace {

// Called by MHD when a connection starts and when it closes. It owns the ConnState between the
// two.
void notify_connection(void* cls, MHD_Connection* conn, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto& srv = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* cs = new ConnState;
        *socket_context = cs;
        const MHD_ConnectionInfo* fi = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
        cs->fd = fi != nullptr ? fi->connect_fd : -1;
        const MHD_ConnectionInfo* ai = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        cs->peer = peer_text(ai != nullptr ? ai->client_addr : nullptr);
        int on = 1;
        // Sends small segments at once instead of holding them back until earlier data is
        // acknowledged.
        if (cs->fd >= 0) setsockopt(cs->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        cs->web = srv.settings.web != nullptr ? srv.settings.web->current() : srv.initial_web;
        // Gives the session the TLS state of the configuration just taken, which may be newer than
        // the one the daemon was started with.
        if (cs->web && cs->web->tls) {
            const MHD_ConnectionInfo* ti = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_GNUTLS_SESSION);
            if (ti != nullptr && ti->tls_session != nullptr)
                apply_tls(*cs->web->tls, static_cast<gnutls_session_t>(ti->tls_session));
        }
        cs->deadline_ns = now_ns() + std::chrono::nanoseconds(srv.settings.request_deadline).count();
        // Entered in the table last: from here on the watchdog can read the state, so its fields
        // are set by now.
        std::lock_guard lock(srv.mutex);
        if (cs->fd >= 0) srv.conns[cs->fd] = cs;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* cs = static_cast<ConnState*>(*socket_context);
        if (cs == nullptr) return;
        {
            std::lock_guard lock(srv.mutex);
            auto it = srv.conns.find(cs->fd);
            // Descriptor numbers are used again, so the entry is erased only if it is still this
            // connection's.
            if (it != srv.conns.end() && it->second == cs) srv.conns.erase(it);
        }
        // Deleted only after it left the table; the watchdog goes through the table under the lock
        // and so cannot meet a freed state.
        delete cs;
        *socket_context = nullptr;
    }
}

// A request answered: the next one's headers are due within the deadline
// (an idle keep-alive connection ends then).
void completed(void* cls, MHD_Connection* conn, void** con_cls, MHD_RequestTerminationCode /*code*/) {
    auto& srv = *static_cast<HttpServer*>(cls);
    delete static_cast<RequestState*>(*con_cls);
    *con_cls = nullptr;
    if (ConnState* cs = conn_state(conn)) {
        // The new deadline is set before the exemption ends. In the other order the watchdog could
        // see the old one, long past, and cut a good connection.
        cs->deadline_ns = now_ns() + std::chrono::nanoseconds(srv.settings.request_deadline).count();
        cs->exempt = false;
    }
}

// Discards libmicrohttpd's own messages.
void quiet(void* /*cls*/, const char* /*fmt*/, va_list /*ap*/) {}

}  // namespace

// With 30 s configured, "10" gives 9750 ms, "0.4" keeps its 400 ms because it is not above 500,
// and "60" gives the configured 30 s.
std::chrono::milliseconds scrape_timeout(std::chrono::milliseconds configured, const char* header) {
    if (header == nullptr) return configured;
    errno = 0;
    char* end = nullptr;
    double s = std::strtod(header, &end);
    // Text that is not wholly a number, is out of range, infinite or NaN, or not positive leaves
    // the configured value in force.
    if (end == header || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0) return configured;
    // Capped at a million seconds before the conversion, since a double too large for long long
    // has no defined result.
    auto asked = std::chrono::milliseconds(static_cast<long long>(std::min(s, 1e6) * 1000));
    if (asked > kTransferMargin * 2) asked -= kTransferMargin;
    return std::min(configured, asked);
}

// The first gzip item decides: "br, gzip;q=0.5" is accepted, "gzip;q=0" is not. A "*" is not taken
// for gzip.
bool accepts_gzip(const char* accept_encoding) {
    if (accept_encoding == nullptr) return false;
    std::string_view v = accept_encoding;
    while (!v.empty()) {
        auto comma = v.find(',');
        std::string_view item = v.substr(0, comma);
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        auto semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
        if (coding.size() != 4 || strncasecmp(coding.data(), "gzip", 4) != 0) continue;
        if (semi == std::string_view::npos) return true;
        std::string_view params = item.substr(semi + 1);
        auto q = params.find("q=");
        if (q == std::string_view::npos) return true;
        // Copied because strtod needs a terminated string, which a view into the header does not
        // offer.
        std::string num(params.substr(q + 2));
        return std::strtod(num.c_str(), nullptr) > 0;
    }
    return false;
}

// Opens all sockets first, then starts the daemons and last the threads. On any failure the handle
// goes out of scope, and its deleter stops the daemons already running.
HttpServerHandle start_http_server(const HttpSettings& settings, const ScrapeCollector& collector,
                                   std::string& reason) {
    HttpServerHandle server(new HttpServer(settings, collector));
    HttpServer& srv = *server;
    srv.landing = text_of(landing_page(settings.telemetry_path));
    if (settings.web != nullptr) srv.initial_web = settings.web->current();
    std::vector<ListenSocket> socks;
    for (const std::string& addr : settings.listen) {
        std::string why;
        if (!listen_on(addr, socks, why)) {
            reason = settings.listen.size() > 1 ? addr + ": " : "";
            reason += why;
            return nullptr;
        }
    }
    // Whether TLS is spoken is fixed here for the life of the server.
    const TlsState* tls = srv.initial_web && srv.initial_web->tls ? srv.initial_web->tls.get() : nullptr;
    for (ListenSocket& s : socks) {
        // hand_over depends on MHD_ALLOW_SUSPEND_RESUME; each daemon runs its own epoll thread.
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
        if (s.ipv6) flags |= MHD_USE_IPv6;
        if (tls != nullptr) flags |= MHD_USE_TLS;
        std::vector<MHD_OptionItem> opts = {
            {MHD_OPTION_LISTEN_SOCKET, s.fd.get(), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(settings.connection_limit), nullptr},
            {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(settings.per_peer_limit), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, kInactivitySeconds, nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notify_connection), &srv},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completed), &srv},
            {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&quiet), nullptr},
            {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
        };
        if (tls != nullptr) {
            // These pointers lead into the TLS state that srv.initial_web keeps alive as long as
            // the server.
            opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->cert_pem.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key_pem.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls->priority_text.c_str())});
        }
        opts.push_back({MHD_OPTION_END, 0, nullptr});
        // Requests may come in as soon as this returns, or before, so the landing page and
        // configuration are already set. Port 0 is not used, as the listening socket is given in
        // the options.
        MHD_Daemon* d =
            MHD_start_daemon(flags, 0, nullptr, nullptr, &handle, &srv, MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
        if (d == nullptr) {
            reason = s.shown + ": the HTTP server did not start";
            return nullptr;
        }
        s.fd.release();  // the daemon closes it when it stops
        srv.daemons.push_back(d);
        srv.addresses.push_back(s.shown);
    }
    // Jobs queued by the daemons before this point are not lost: each loop tests its queue before
    // it sleeps.
    srv.threads.emplace_back([&srv] { srv.scrape_loop(); });
    srv.threads.emplace_back([&srv] { srv.auth_loop(); });
    srv.threads.emplace_back([&srv] { srv.watchdog_loop(); });
    return server;
}

// One address with the default settings: plain HTTP, no authentication.
HttpServerHandle start_http_server(const std::string& listen, const ScrapeCollector& collector, std::string& reason) {
    HttpSettings s;
    s.listen = {listen};
    return start_http_server(s, collector, reason);
}

}  // namespace kelvo
