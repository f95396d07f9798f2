// The client for other servers against small servers of the test's own on loopback: a plain one
// (the service's HttpServer), one that never answers, one whose body has no end, one with a
// certificate nobody vouches for.
#include "federation/peeraddress.h"
#include "federation/peerclient.h"
#include "http/httpserver.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace tunalo::service;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

PeerAnswer fetch(PeerClient& client, PeerRequest request)
{
    auto answer = std::make_shared<std::promise<PeerAnswer>>();
    auto future = answer->get_future();
    client.send(std::move(request), [answer](PeerAnswer a) { answer->set_value(std::move(a)); });
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 10 s";
        return {};
    }
    return future.get();
}

PeerAnswer get(PeerClient& client, const std::string& url)
{
    PeerRequest request;
    request.url = url;
    return fetch(client, std::move(request));
}

PeerClient::Limits quick()
{
    PeerClient::Limits limits;
    limits.connectTime = 2s;
    limits.answerTime = 3s;
    limits.bodyBytes = 64 * 1024;
    limits.perHost = 1; // an exchange that kept its place would hold up the next one
    return limits;
}

// A self-signed certificate for "localhost", made afresh for each run.
struct Certificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), &X509_free};

    Certificate()
    {
        X509* x = cert.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
        X509_add_ext(x, names, -1);
        X509_EXTENSION_free(names);
        X509_sign(x, key.get(), EVP_sha256());
    }

    std::string pem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio{BIO_new(BIO_s_mem()), &BIO_free};
        PEM_write_bio_X509(bio.get(), cert.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    }
};

// Accepts connections and holds them; what it does with each is up to the test.
class RawServer {
public:
    using Serve = std::function<void(std::shared_ptr<tcp::socket>)>;
    RawServer(asio::io_context& io, Serve serve)
        : m_acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), m_serve(std::move(serve))
    {
        accept();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    int accepted() const { return m_accepted; }

private:
    void accept()
    {
        m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            ++m_accepted;
            auto held = std::make_shared<tcp::socket>(std::move(socket));
            m_held.push_back(held);
            m_serve(held);
            accept();
        });
    }

    tcp::acceptor m_acceptor;
    Serve m_serve;
    std::atomic<int> m_accepted = 0;
    std::vector<std::shared_ptr<tcp::socket>> m_held;
};

// Answers with a head (the body's length announced or not) and then 50 MB of body, 64 KiB at a
// time, unless the reader hangs up first.
class Flood {
public:
    Flood(asio::io_context& io, std::string head)
        : m_head(std::move(head)),
          m_server(io, [this](std::shared_ptr<tcp::socket> socket) { write(socket, 0); })
    {
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.port()) + "/"; }
    bool cutOff() const { return m_cutOff; }

private:
    void write(std::shared_ptr<tcp::socket> socket, std::size_t sent)
    {
        static const std::string chunk(64 * 1024, 'x');
        if (sent > floodBytes)
            return;
        asio::async_write(*socket, asio::buffer(sent == 0 ? m_head : chunk),
                          [this, socket, sent](beast::error_code ec, std::size_t n) {
                              if (ec)
                                  m_cutOff = true;
                              else
                                  write(socket, sent + n);
                          });
    }

    static constexpr std::size_t floodBytes = 50u << 20;
    const std::string m_head;
    std::atomic<bool> m_cutOff = false;
    RawServer m_server;
};

Response answer(unsigned status, std::string body)
{
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::content_type, "text/plain");
    response.body() = std::move(body);
    return response;
}

// The servers live on a thread of the test's own, beside the client's.
class PeerClientTest : public ::testing::Test {
protected:
    PeerClientTest()
    {
        m_pages.listen("127.0.0.1", 0);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~PeerClientTest() override
    {
        m_io.stop();
        m_thread.join();
    }

    std::string pages(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_pages.port()) + path;
    }

    void handle(const CallPtr& call)
    {
        const auto& request = call->request;
        const std::string target(request.target());
        const auto redirect = [&](std::string location) {
            auto response = answer(302, "");
            response.set(http::field::location, location);
            call->answer(std::move(response));
        };
        if (target == "/hello")
            return call->answer(answer(200, "hello"));
        if (target.starts_with("/echo"))
            return call->answer(answer(200, std::string(request.method_string()) + " " + target + " " +
                                                std::string(request["X-Signed"]) + " " + request.body()));
        if (target == "/moved")
            return redirect("/echo");
        if (target == "/moved-relative")
            return redirect("echo?via=relative");
        if (target == "/away")
            return redirect("https://elsewhere.example/echo");
        if (target == "/other-port")
            return redirect("http://127.0.0.1:" + std::to_string(m_pages.port() + 1) + "/echo");
        if (target == "/loop")
            return redirect("/loop");
        if (target == "/slow") {
            m_maxInFlight = std::max(m_maxInFlight.load(), ++m_inFlight);
            auto timer = std::make_shared<asio::steady_timer>(call->executor, 100ms);
            timer->async_wait([this, call, timer](beast::error_code) {
                --m_inFlight;
                call->answer(answer(200, "slow"));
            });
            return;
        }
        call->answer(answer(404, ""));
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    HttpServer m_pages{m_io, HttpServer::Limits{}, [this](CallPtr call) { handle(call); }};
    RawServer m_silent{m_io, [](std::shared_ptr<tcp::socket>) {}};
    Flood m_announced{m_io, "HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n"};
    Flood m_unannounced{m_io, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"};
    std::atomic<int> m_inFlight = 0;
    std::atomic<int> m_maxInFlight = 0;
    std::thread m_thread;
};

TEST(PeerAddresses, OnlyPublicAddressesArePublic)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"2606:4700::1111", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"10.1.2.3", false},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"192.0.0.8", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fc00::1", false},
        {"fdff::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPublicAddress(asio::ip::make_address(c.address)), c.isPublic) << c.address;
}

TEST_F(PeerClientTest, GetsAndPostsSignedRequests)
{
    PeerClient client(quick(), true);
    const auto hello = get(client, pages("/hello"));
    EXPECT_EQ(hello.status, 200u) << hello.error;
    EXPECT_EQ(hello.body, "hello");
    EXPECT_EQ(hello.contentType, "text/plain");

    PeerRequest post;
    post.method = http::verb::post;
    post.url = pages("/echo");
    post.headers = {{"Content-Type", "application/activity+json"}};
    post.body = "note";
    Request seen;
    post.sign = [&seen](Request& request) {
        request.set("X-Signed", "signed");
        seen = request;
    };
    const auto echoed = fetch(client, std::move(post));
    EXPECT_EQ(echoed.body, "POST /echo signed note");
    EXPECT_EQ(seen[http::field::host], "127.0.0.1:" + std::to_string(m_pages.port()));
    EXPECT_EQ(seen[http::field::content_length], "4");
    EXPECT_EQ(seen[http::field::content_type], "application/activity+json");
    EXPECT_TRUE(seen[http::field::user_agent].starts_with("Tunalo/")) << seen[http::field::user_agent];

    // A request that cannot be signed is not sent, and gives its place to the next one.
    PeerRequest unsigned_;
    unsigned_.url = pages("/echo");
    unsigned_.sign = [](Request&) { throw std::runtime_error("no key"); };
    EXPECT_EQ(fetch(client, std::move(unsigned_)).error, "no key");
    EXPECT_EQ(get(client, pages("/hello")).body, "hello");
}

TEST_F(PeerClientTest, FollowsRedirectsOnTheSameHostOnly)
{
    PeerClient client(quick(), true);
    const struct {
        http::verb method;
        const char* path;
        unsigned status;
        const char* bodyOrError;
        int signatures;
    } cases[] = {
        {http::verb::get, "/moved", 200, "GET /echo signed ", 2},
        {http::verb::get, "/moved-relative", 200, "GET /echo?via=relative signed ", 2},
        {http::verb::get, "/away", 0, "redirect to another host", 1},
        {http::verb::get, "/other-port", 0, "redirect to another host", 1},
        {http::verb::get, "/loop", 0, "too many redirects", 4},
        {http::verb::post, "/moved", 302, "", 1},
    };
    for (const auto& c : cases) {
        PeerRequest request;
        request.method = c.method;
        request.url = pages(c.path);
        int signatures = 0;
        request.sign = [&signatures](Request& outgoing) {
            ++signatures;
            outgoing.set("X-Signed", "signed");
        };
        const auto answer = fetch(client, std::move(request));
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.answered() ? answer.body : answer.error, c.bodyOrError) << c.path;
        EXPECT_EQ(signatures, c.signatures) << c.path;
    }
}

TEST_F(PeerClientTest, RefusesBadAndPrivateAddresses)
{
    PeerClient client(quick(), false);
    const auto silent = std::to_string(m_silent.port());
    const struct {
        std::string url;
        const char* error;
    } cases[] = {
        {"", "bad address"},
        {"ftp://example.org/", "bad address"},
        {"http://example.org/", "bad address"}, // plain HTTP only among private peers
        {"https://user:secret@example.org/", "bad address"},
        {"https://[::1/", "bad address"},
        {"https://example.org:0/", "bad address"},
        {"https://example.org:99999/", "bad address"},
        {"https://example.org:12x/", "bad address"},
        {"https://exam ple.org/", "bad address"},
        {"https://example.org/a\r\nX-Injected: 1", "bad address"},
        {"https://127.0.0.1:" + silent + "/", "private address"},
        {"https://localhost:" + silent + "/", "private address"},
        {"https://[::ffff:127.0.0.1]:" + silent + "/", "private address"},
        {"https://[::1]:" + silent + "/", "private address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(client, c.url).error, c.error) << c.url;
    EXPECT_EQ(m_silent.accepted(), 0);
}

TEST_F(PeerClientTest, EveryRequestKeepsToItsLimits)
{
    PeerClient client(quick(), true);
    // Twice each: the first must have given its place back (one per host) for the second to run.
    for (const Flood* flood : {&m_announced, &m_unannounced}) {
        EXPECT_EQ(get(client, flood->url()).error, "too large");
        EXPECT_EQ(get(client, flood->url()).error, "too large");
    }
    // Cut off, not read to the end.
    for (int i = 0; i < 50 && !(m_announced.cutOff() && m_unannounced.cutOff()); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m_announced.cutOff());
    EXPECT_TRUE(m_unannounced.cutOff());

    auto answerLimits = quick();
    answerLimits.answerTime = 300ms;
    PeerClient impatient(answerLimits, true);
    auto connectLimits = quick();
    connectLimits.connectTime = 300ms;
    connectLimits.answerTime = 60s;
    PeerClient hurried(connectLimits, true);
    const auto silent = "127.0.0.1:" + std::to_string(m_silent.port());
    EXPECT_EQ(get(impatient, "http://" + silent + "/").error, "time-out");
    EXPECT_EQ(get(hurried, "https://" + silent + "/").error, "time-out")
        << "the handshake is part of connecting";

    tcp::acceptor closed(m_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    EXPECT_EQ(get(client, "http://127.0.0.1:" + std::to_string(port) + "/").error, "connection refused");
}

TEST_F(PeerClientTest, AHostGetsAFewRequestsAtOnceAndTheRestWait)
{
    auto limits = quick();
    limits.perHost = 2;
    PeerClient client(limits, true);
    std::vector<std::future<PeerAnswer>> answers;
    for (int i = 0; i < 6; ++i) {
        auto promise = std::make_shared<std::promise<PeerAnswer>>();
        answers.push_back(promise->get_future());
        PeerRequest request;
        request.url = pages("/slow");
        client.send(std::move(request),
                    [promise](PeerAnswer answer) { promise->set_value(std::move(answer)); });
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get().status, 200u);
    }
    EXPECT_EQ(m_maxInFlight, 2);
}

TEST_F(PeerClientTest, CertificatesAreChecked)
{
    Certificate certificate;
    ssl::context tls(ssl::context::tls_server);
    SSL_CTX_use_certificate(tls.native_handle(), certificate.cert.get());
    SSL_CTX_use_PrivateKey(tls.native_handle(), certificate.key.get());
    std::mutex namedMutex;
    std::vector<std::string> named; // the names sent in the handshakes that succeeded
    RawServer secure(m_io, [&tls, &named, &namedMutex](std::shared_ptr<tcp::socket> socket) {
        auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(*socket), tls);
        stream->async_handshake(ssl::stream_base::server, [stream, &named,
                                                           &namedMutex](beast::error_code ec) {
            if (ec)
                return;
            if (const char* name = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name)) {
                std::lock_guard lock(namedMutex);
                named.push_back(name);
            }
            auto buffer = std::make_shared<beast::flat_buffer>();
            auto request = std::make_shared<Request>();
            http::async_read(*stream, *buffer, *request,
                             [stream, buffer, request](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return;
                                 auto response = std::make_shared<Response>(answer(200, "secure"));
                                 response->prepare_payload();
                                 http::async_write(*stream, *response,
                                                   [stream, response](beast::error_code, std::size_t) {});
                             });
        });
    });
    const auto port = std::to_string(secure.port());

    PeerClient client(quick(), true);
    EXPECT_EQ(get(client, "https://localhost:" + port + "/").error, "certificate refused");

    // With the certificate among the trusted ones, it is taken for its own name only.
    const auto trusted =
        std::filesystem::temp_directory_path() / ("peerclient-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(trusted) << certificate.pem();
    ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
    PeerClient trusting(quick(), true);
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(trusted);
    const auto secured = get(trusting, "https://localhost:" + port + "/");
    EXPECT_EQ(secured.body, "secure") << secured.error;
    EXPECT_EQ(get(trusting, "https://127.0.0.1:" + port + "/").error, "certificate refused");
    std::lock_guard lock(namedMutex);
    EXPECT_EQ(named, std::vector<std::string>{"localhost"}) << "the client names the server it wants";
}

TEST_F(PeerClientTest, DestructionAnswersEveryRequestOnce)
{
    std::vector<std::atomic<int>> calls(5);
    std::vector<std::string> errors(5);
    {
        auto limits = quick();
        limits.perHost = 2;
        limits.answerTime = 60s;
        PeerClient client(limits, true);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            PeerRequest request;
            request.url = "http://127.0.0.1:" + std::to_string(m_silent.port()) + "/";
            client.send(std::move(request), [&calls, &errors, i](PeerAnswer answer) {
                ++calls[i];
                errors[i] = answer.error;
            });
        }
        for (int i = 0; i < 50 && m_silent.accepted() < 2; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(m_silent.accepted(), 2) << "two under way, three waiting";
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], 1) << i;
        EXPECT_EQ(errors[i], "stopped") << i;
    }
}

} // namespace
