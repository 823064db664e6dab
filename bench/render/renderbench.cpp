// Times the service's request path for the viewer's default chart (parse,
// query, draw, encode) against `rrdtool graph` drawing the same size with
// four lines of the same points, rrdtool running in its pipe mode. Also
// compares PNG encoder settings on that chart, which is how the service's
// encoder settings were chosen.

#include "allocatortuning.h"
#include "chartdata.h"
#include "chartpainter.h"
#include "day.h"
#include "graphhttpserver.h"
#include "graphrequest.h"
#include "graphservice.h"
#include "pngencoder.h"
#include "rrdtoolpipe.h"
#include "samplecommand.h"
#include "spngreference.h"
#include "storereader.h"
#include "timings.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSet>
#include <QTemporaryDir>

#include <spng.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

using namespace graphd;

namespace {

// Unless --query is given, this one string is both parsed in-process and sent after "/graph?" over
// HTTP, so both paths answer the same chart.
const char kDefaultQuery[] = "w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";
// `--query big`: the largest chart there is, 10 domains over 20 years.
const char kBigQuery[] = "w=4000&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"
                         "&u=northwindnews.com&u=pixelharbor.net&u=quietlibrary.org&u=sunnybeachrentals.com"
                         "&u=campusnotes.edu&u=gamelounge.gg";

// Day numbers become seconds by multiplying by 86400, so day 10 gives 864000. Series i gets a DEF
// reading source d<i> by AVERAGE and a one-pixel LINE1 labelled with its label. The colours cycle
// through i % 4, so a fifth series would reuse the first colour.
std::string rrdGraphCommand(const std::string &rrdFile, const std::string &outFile, const ChartData &data, int width,
                            int height)
{
    static const char *colours[] = {"1f77b4", "d62728", "2ca02c", "ff7f0e"};
    std::string command = "graph " + outFile + " --imgformat PNG --full-size-mode --width " + std::to_string(width) +
                          " --height " + std::to_string(height) + " --start " +
                          std::to_string(static_cast<long long>(data.firstDay) * 86400) + " --end " +
                          std::to_string(static_cast<long long>(data.lastDay) * 86400) +
                          " --logarithmic --units=si --title ranks";
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const std::string ds = "d" + std::to_string(i);
        command += " DEF:" + ds + "=" + rrdFile + ":" + ds + ":AVERAGE LINE1:" + ds + "#" + colours[i % 4] + ":" +
                   data.series[i].label;
    }
    return command;
}

// An rrd holding the chart's four series, one value a day, "U" for a gap.
void createRrd(RrdtoolPipe &rrd, const std::string &file, const ChartData &data)
{
    // The count includes both ends: days 100 to 403 give 304.
    const int days = data.lastDay - data.firstDay + 1;
    // The start is one day before the first day because rrdtool takes only updates later than the
    // start time, and the first update is at firstDay * 86400.
    std::string create =
        "create " + file + " --start " + std::to_string((data.firstDay - 1) * 86400LL) + " --step 86400";
    for (std::size_t i = 0; i < data.series.size(); ++i)
        create += " DS:d" + std::to_string(i) + ":GAUGE:172800:U:U";
    // One archive row per day, averaged over one step, with ten rows to spare, so every day of the
    // chart is kept.
    create += " RRA:AVERAGE:0.5:1:" + std::to_string(days + 10);
    rrd.run(create);

    // next[i] walks series i's points in step with the days. Points must be in day order with at
    // most one a day, or later ones are never matched and their days read as gaps.
    std::vector<std::size_t> next(data.series.size(), 0);
    std::string update;
    for (int day = data.firstDay; day <= data.lastDay; ++day) {
        std::string sample = std::to_string(day * 86400LL);
        for (std::size_t i = 0; i < data.series.size(); ++i) {
            const auto &points = data.series[i].points;
            if (next[i] < points.size() && points[next[i]].day == day)
                sample += ":" + std::to_string(points[next[i]++].rank);
            else
                sample += ":U";
        }
        update += " " + sample;
        // Samples go to rrdtool 50 days to a command: the flush comes after day offsets 49, 99 and
        // so on, and on the last day. 304 days make six commands of 50 and one of 4.
        if ((day - data.firstDay) % 50 == 49 || day == data.lastDay) {
            rrd.run("update " + file + update);
            update.clear();
        }
    }
}

// The quality goes to Qt's PNG writer as given, and -1 leaves Qt's default.
std::string encodeWithQt(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    writer.write(image);
    return bytes.toStdString();
}

// Each scan line is read as QRgb values, which holds only for formats of four bytes a pixel, and
// the set keeps each distinct value once.
int countColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            colours.insert(line[x]);
    }
    return static_cast<int>(colours.size());
}

// One keep-alive connection asking for the same chart again and again, each
// answer read whole (by its Content-Length) before the next is asked.
class HttpClient
{
public:
    // TCP_NODELAY sends each short request at once instead of holding it back for more data. When
    // connect fails, the socket is closed and left at -1, and get then answers 0.
    explicit HttpClient(int port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    ~HttpClient()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // The status of the answer, 0 when the exchange failed.
    int get(const std::string &target)
    {
        // HTTP/1.1 needs the Host header. No Connection header is sent, so the server may keep the
        // connection open for the next request.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\n\r\n";
        // MSG_NOSIGNAL makes a send to a closed peer an error instead of a SIGPIPE. A short send
        // also counts as a failure.
        if (m_socket < 0 || ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return 0;
        std::string received;
        char buffer[65536];
        std::size_t headEnd = std::string::npos, length = 0;
        // Reads until the blank line ending the head has come and Content-Length bytes follow its
        // four bytes. With the head ending at 120 and a length of 5000, it stops at 5124 bytes or
        // more.
        while (headEnd == std::string::npos || received.size() < headEnd + 4 + length) {
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return 0;
            received.append(buffer, std::size_t(n));
            // The head's end is searched for only until it is found. After that, `length` stays
            // fixed.
            if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
                // The header must be spelled exactly "Content-Length: " (16 characters) and lie
                // inside the head, or the length is taken as 0.
                const std::size_t at = received.find("Content-Length: ");
                length = at < headEnd ? std::strtoul(received.c_str() + at + 16, nullptr, 10) : 0;
            }
        }
        // The status is the number after the nine characters "HTTP/1.1 ".
        return std::atoi(received.c_str() + 9);
    }

private:
    int m_socket = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    // Qt is drawn offscreen unless a platform is already set, so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // As the service does when it starts.
    keepChartBuffersInHeap();
    // The loop leaves at least three rounds, whatever the count given.
    int rounds = 40;
    std::string chartQuery = kDefaultQuery;
    std::string savedChart; // `--png FILE`: the chart drawn, to look at
    // i + 1 < argc means a flag given last, with no value after it, is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(3, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--query")
            chartQuery = std::string(argv[i + 1]) == "big" ? kBigQuery : argv[i + 1];
        if (std::string(argv[i]) == "--png")
            savedChart = argv[i + 1];
    }

    QTemporaryDir folder;
    const std::string storePath = folder.filePath(QStringLiteral("bench.sqlite")).toStdString();
    // The sample command's output goes into `quiet` and is printed only if making the store fails.
    std::ostringstream quiet;
    if (runSampleCommand({"--db", storePath, "--end", "2024-06-30"}, quiet, quiet) != 0) {
        std::fprintf(stderr, "render bench: cannot make the sample store: %s\n", quiet.str().c_str());
        return 1;
    }

    // Cache off so that every round draws and encodes: the request path
    // in-process, the same over HTTP against the real server on 127.0.0.1,
    // and rrdtool graph of the same size and points. The three take turns in
    // each round, so that other work on the machine weighs on all alike.
    GraphService service({storePath, 0});
    // A separate reader for timing the steps one by one, apart from the service.
    StoreReader store = StoreReader::open(storePath);
    // std::get throws std::bad_variant_access if the query parses to anything but a GraphRequest.
    const GraphRequest request = std::get<GraphRequest>(parseGraphQuery(chartQuery));
    const ChartData data = loadChartData(store, request);
    RrdtoolPipe rrd;
    const std::string rrdFile = folder.filePath(QStringLiteral("bench.rrd")).toStdString();
    const std::string rrdPng = folder.filePath(QStringLiteral("rrd.png")).toStdString();
    // The rrd is filled from the same ChartData the service draws, so rrdtool plots the same
    // points.
    createRrd(rrd, rrdFile, data);
    const std::string graph = rrdGraphCommand(rrdFile, rrdPng, data, request.width, request.height);

    // The big chart's rounds take longer than the default keep-alive wait.
    ServerSettings serverSettings{"127.0.0.1", 0};
    // Both waits are raised to 600 s.
    serverSettings.idleTimeout = std::chrono::seconds(600);
    serverSettings.headTimeout = std::chrono::seconds(600);
    GraphHttpServer server(service, serverSettings, nullptr);
    const int port = server.start();
    // The server runs on its own thread. Every return after this point calls stopServing first, so
    // the thread is joined before `serving` is destroyed.
    std::thread serving([&server] { server.run(); });
    const auto stopServing = [&] {
        server.stop();
        serving.join();
    };
    HttpClient client(port);
    const std::string target = std::string("/graph?") + chartQuery;
    // Three untimed rounds of each of the three ways come before the timed ones.
    for (int i = 0; i < 3; ++i) {
        service.answer(chartQuery);
        client.get(target);
        rrd.run(graph);
    }
    Timings requestPath, overHttp, rrdGraph;
    std::size_t pngBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        GraphAnswer answer;
        requestPath.add(millisecondsOf([&] { answer = service.answer(chartQuery); }));
        // Any status but 200 stops the run and prints the problem the service gave.
        if (answer.status != 200) {
            std::fprintf(stderr, "render bench: the service answered %d: %s\n", answer.status, answer.problem.c_str());
            stopServing();
            return 1;
        }
        // The body size kept is the last round's, which the report prints.
        pngBytes = answer.content->body.size();
        int status = 0;
        overHttp.add(millisecondsOf([&] { status = client.get(target); }));
        if (status != 200) {
            std::fprintf(stderr, "render bench: over HTTP the service answered %d\n", status);
            stopServing();
            return 1;
        }
        rrdGraph.add(millisecondsOf([&] { rrd.run(graph); }));
    }
    stopServing();

    // The request path's steps one by one.
    Timings parse, query, layout, draw, drawBare, encode;
    QImage chart;
    for (int i = 0; i < rounds; ++i) {
        parse.add(millisecondsOf([&] { (void)parseGraphQuery(chartQuery); }));
        query.add(millisecondsOf([&] { (void)loadChartData(store, request); }));
        ChartGeometry geometry;
        layout.add(millisecondsOf([&] { geometry = layoutChart(data, request.width, request.height); }));
        // drawChart is given only the size here, so its time includes the layout that the row
        // above times on its own.
        draw.add(millisecondsOf([&] { chart = drawChart(data, request.width, request.height); }));
        encode.add(millisecondsOf([&] { (void)encodePng(chart); }));
        // What the lines cost: the same chart with none.
        for (SeriesPoints &series : geometry.points)
            series.runs.clear();
        // The geometry has its line runs cleared, so this draw leaves out only the lines.
        drawBare.add(millisecondsOf([&] { (void)drawChart(data, geometry); }));
    }

    // The picture saved is the one the last round drew.
    if (!savedChart.empty() && !chart.save(QString::fromStdString(savedChart), "PNG"))
        std::fprintf(stderr, "render bench: cannot write %s\n", savedChart.c_str());
    std::size_t points = 0;
    for (const DomainSeries &series : data.series)
        points = std::max(points, series.points.size());
    std::printf("Render: %dx%d, %zu lines of up to %zu points (%s to %s), %d rounds, times in ms\n", request.width,
                request.height, data.series.size(), points, isoDay(data.firstDay).c_str(), isoDay(data.lastDay).c_str(),
                rounds);
    std::printf("  %-44s %8s %8s %8s\n", "", "min", "median", "max");
    printRow("sitegauge-graphd request path", requestPath, std::to_string(pngBytes) + " bytes");
    printRow("  parse", parse);
    printRow("  query", query);
    printRow("  draw (layout included)", draw);
    printRow("    layout", layout);
    printRow("    everything but the lines", drawBare);
    printRow("  encode", encode);
    printRow("the same over HTTP (cache off, keep-alive)", overHttp);
    printRow("rrdtool graph (pipe mode)", rrdGraph);
    // A fifth of rrdtool's time for the default chart (over HTTP too), a
    // little over a third for the largest, where rrdtool draws one-pixel lines.
    const double goal = chartQuery == kBigQuery ? 0.35 : 0.20;
    // A median ratio at or below the goal means that much faster. For example, 4 ms against 25 ms
    // gives 0.16, which meets 0.20.
    const double ratio = requestPath.median() / rrdGraph.median();
    std::printf("  ratio (median request path / median rrdtool): %.2f  (goal <= %.2f: %s)\n", ratio, goal,
                ratio <= goal ? "met" : "NOT met");
    const double httpRatio = overHttp.median() / rrdGraph.median();
    // The extra cost of HTTP over the in-process path: a limit of 1.5 allows half again.
    const double httpCost = overHttp.median() / requestPath.median();
    std::printf("  ratio (median over HTTP / median rrdtool): %.2f  (goal <= %.2f: %s)\n", httpRatio, goal,
                httpRatio <= goal ? "met" : "NOT met");
    std::printf("  ratio (median over HTTP / median in-process): %.2f  (goal <= 1.50: %s)\n\n", httpCost,
                httpCost <= 1.5 ? "met" : "NOT met");

    // The encoder choice, on the same chart.
    std::printf("PNG encoders on that chart (%d distinct colours), times in ms\n", countColours(chart));
    std::printf("  %-44s %8s %8s %8s  %s\n", "", "min", "median", "max", "bytes");
    struct Variant
    {
        std::string name;
        std::function<std::string()> encode;
    };
    // QImage is implicitly shared, so this copy uses the chart's pixels without copying them.
    const QImage rgb32 = chart;
    std::vector<Variant> variants = {
        {"Qt writer, default", [&] { return encodeWithQt(rgb32, -1); }},
        {"Qt writer, quality 80 (zlib 1)", [&] { return encodeWithQt(rgb32, 80); }},
        {"spng over zlib 1, no filter (earlier default)", [&] { return encodePngWithSpng(rgb32); }},
        {"spng over zlib 1, up",
         [&] {
             return encodePngWithSpng(rgb32, {1, SPNG_FILTER_CHOICE_UP, -1});
         }},
        {"spng over zlib 6, all filters",
         [&] {
             return encodePngWithSpng(rgb32, {6, SPNG_FILTER_CHOICE_ALL, -1});
         }},
        {"libdeflate 1, none",
         [&] {
             return encodePng(rgb32, {1, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 1, up",
         [&] {
             return encodePng(rgb32, {1, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"libdeflate 2, none",
         [&] {
             return encodePng(rgb32, {2, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 2, up",
         [&] {
             return encodePng(rgb32, {2, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"libdeflate 3, none",
         [&] {
             return encodePng(rgb32, {3, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 3, up",
         [&] {
             return encodePng(rgb32, {3, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"libdeflate 4, none",
         [&] {
             return encodePng(rgb32, {4, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 4, up",
         [&] {
             return encodePng(rgb32, {4, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"libdeflate 6, none",
         [&] {
             return encodePng(rgb32, {6, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 6, up",
         [&] {
             return encodePng(rgb32, {6, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"libdeflate 9, none",
         [&] {
             return encodePng(rgb32, {9, PngRowFilter::None, PngDeflater::Libdeflate});
         }},
        {"libdeflate 9, up",
         [&] {
             return encodePng(rgb32, {9, PngRowFilter::Up, PngDeflater::Libdeflate});
         }},
        {"rows deflater, up",
         [&] {
             return encodePng(rgb32, {4, PngRowFilter::Up, PngDeflater::Rows});
         }},
        {"rows deflater, none (the service)",
         [&] {
             return encodePng(rgb32, {4, PngRowFilter::None, PngDeflater::Rows});
         }},
        {"service default (encodePng)", [&] { return encodePng(rgb32); }},
    };
    for (const Variant &variant : variants) {
        Timings t;
        std::size_t bytes = 0;
        // Half the rounds, but never fewer than five: 40 rounds give 20.
        for (int i = 0; i < std::max(5, rounds / 2); ++i)
            t.add(millisecondsOf([&] { bytes = variant.encode().size(); }));
        // The byte count shown is the last encode's.
        printRow(variant.name, t, std::to_string(bytes));
    }
    // The service's file against the earlier encoder's on the same picture.
    const double earlierBytes = static_cast<double>(encodePngWithSpng(rgb32).size());
    // The saving is one minus the ratio of sizes: 30,000 bytes against 40,000 gives 0.25, which is
    // 25 %.
    const double saved = 1 - static_cast<double>(encodePng(rgb32).size()) / earlierBytes;
    std::printf("  bytes saved against the earlier encoder: %.1f %%  (goal >= 20 %%: %s)\n", saved * 100,
                saved >= 0.2 ? "met" : "NOT met");
    // Exit 0 only when all four goals are met, otherwise 2. Failures earlier in the run return 1.
    return ratio <= goal && httpRatio <= goal && httpCost <= 1.5 && saved >= 0.2 ? 0 : 2;
}
