#include "ErrorStateView.h"
#include "GradientButton.h"
#include "RoadRig.h"
#include "SongLinkError.h"
#include "SongPreviewView.h"
#include "TestEnvironment.h"
#include "ToastView.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Answer = FakeSongLinkServer::Answer;

Q_DECLARE_METATYPE(FakeSongLinkServer::Answer)

namespace {

const QString firstId = QStringLiteral("1FaultyAnswer00000000A");
const QString secondId = QStringLiteral("2HealthyAnswer0000000B");

QByteArray garbage(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240610);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The synthetic answer for a track with its links and artwork replaced; none leaves a field as it is.
QByteArray answerWith(const QString& trackId, std::optional<QString> targetLink, std::optional<QString> page,
                      std::optional<QString> artwork = std::nullopt) {
    QJsonObject root = QJsonDocument::fromJson(syntheticAnswer(trackId)).object();
    if (page) {
        root[QStringLiteral("pageUrl")] = *page;
    }
    QJsonObject links = root[QStringLiteral("linksByPlatform")].toObject();
    if (targetLink) {
        QJsonObject apple = links[QStringLiteral("appleMusic")].toObject();
        apple[QStringLiteral("url")] = *targetLink;
        links[QStringLiteral("appleMusic")] = apple;
    }
    root[QStringLiteral("linksByPlatform")] = links;
    if (artwork) {
        QJsonObject entities = root[QStringLiteral("entitiesByUniqueId")].toObject();
        for (auto it = entities.begin(); it != entities.end(); ++it) {
            QJsonObject entity = it.value().toObject();
            entity[QStringLiteral("thumbnailUrl")] = *artwork;
            *it = entity;
        }
        root[QStringLiteral("entitiesByUniqueId")] = entities;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The error an operation of the client ends with ("none" for a result).
template <typename T> QCoro::Task<QString> errorOf(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const SongLinkError& error) {
        co_return error.logDescription();
    }
    co_return QStringLiteral("none");
}

} // namespace

// The web service failing in every way it can while a link is on its way, in automatic mode:
// the toast says what went wrong, the user's clipboard is left alone, and the link copied
// meanwhile is converted afterwards, each request sent exactly as often as it should be.
class FaultsApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Road> road;
    QList<QPointer<QProcess>> copiers;
    QElapsedTimer sinceTaken;

    QString first() const { return spotifyLink(firstId); }
    QString second() const { return spotifyLink(secondId); }

    void startRoad(std::chrono::milliseconds apiTimeout) {
        road = std::make_unique<Road>(QString::fromLatin1(QTest::currentTestFunction()), apiTimeout);
        road->settings->setConversionMode(ConversionMode::automatic);
        road->server.setAnswer(second(), Answer::withStatus(200, syntheticAnswer(secondId)));
        road->monitor->startMonitoring();
        // Automatic mode: the conversion starts the moment the first link is taken.
        sinceTaken.invalidate();
        connect(road->queue.get(), &ConversionQueue::currentRequestChanged, this, [this] {
            const auto& current = road->queue->currentRequest();
            if (current && current->sourceURL == first() && !sinceTaken.isValid()) {
                sinceTaken.start();
            }
        });
    }

    bool copy(const QString& text) {
        QProcess* xclip = OtherProgram::copy(this, text.toUtf8());
        copiers.append(xclip);
        return xclip != nullptr;
    }

    QStringList linksSent() const {
        QStringList links;
        for (const FakeSongLinkServer::Request& request : road->server.requests()) {
            links.append(request.link.value_or(QStringLiteral("?")));
        }
        return links;
    }

    static QString enqueued(const QString& link) {
        return QStringLiteral("Queue: Enqueuing: %1 (Spotify -> Apple Music), autoConvert: true").arg(link);
    }
    static QString attempt(int number, const QString& link) {
        return QStringLiteral("API: Attempt %1 for %2 -> Apple Music").arg(number).arg(link);
    }

    // Copies the first link, and the second while the first one is still on its way.
    bool copyBoth() {
        if (!copy(first())) {
            return false;
        }
        if (!QTest::qWaitFor(
                [&] {
                    return road->queue->currentRequest() &&
                           road->queue->currentRequest()->sourceURL == first();
                },
                3000)) {
            qWarning("the first link was never taken");
            return false;
        }
        if (!copy(second())) {
            return false;
        }
        if (!QTest::qWaitFor([&] { return RoadLog::count(enqueued(second())) == 1; }, 3000)) {
            qWarning("the second link was never queued");
            return false;
        }
        return true;
    }

    // After the first link's failure: the error goes, the second link is converted, the toast
    // hides, and nothing more is sent.
    void expectSecondConvertedAfterwards(int firstSends) {
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("success"), 5000);
        QCOMPARE(OtherProgram::paste(), convertedLink(secondId));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("hidden"), 10000);
        QTest::qWait(600); // more than a poll interval: the program's own write is not taken up
        QStringList expected;
        for (int i = 0; i < firstSends; ++i) {
            expected.append(first());
        }
        expected.append(second());
        QCOMPARE(linksSent(), expected);
        QCOMPARE(RoadLog::count(enqueued(first())), 1);
        QCOMPARE(RoadLog::count(enqueued(second())), 1);
        QCOMPARE(RoadLog::count(attempt(1, second())), 1);
        QCOMPARE(RoadLog::startingWith(QStringLiteral("API: Attempt 2 for ") + second()).size(), 0);
        QCOMPARE(road->queue->currentRequest(), std::nullopt);
        QVERIFY(!road->queue->hasQueuedRequests());
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X server");
        }
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
    }

    void cleanup() {
        road.reset();
        OtherProgram::endAll(copiers);
    }

    void failureIsShownAndTheNextLinkStillConverts_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("attempts");
        // Requests that reach the server: Qt's HTTP layer sends a GET once more when the
        // connection closes before any byte of an answer (the connection may have been a stale
        // one), as HTTP clients do; the program itself makes one attempt.
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("shown");
        // When the error may show, counted from the moment the first link was taken; the latest
        // leaves room for a busy machine, short of a further attempt.
        QTest::addColumn<int>("earliestMs");
        QTest::addColumn<int>("latestMs");
        const QString network = QStringLiteral("error: Network error | Check your connection");
        const QString unavailable = QStringLiteral("error: Service unavailable | Try again later");
        const QByteArray garbageUnderTheCap = garbage(1900 * 1024);
        // The faulty answers come late enough for the second link to be copied meanwhile.
        QTest::newRow("5xx three times") << Answer::withStatus(503, R"({"statusCode":503})").after(300ms) << 3
                                         << 3 << unavailable << 2400 << 4000;
        QTest::newRow("dropped connection")
            << Answer::dropped().after(700ms) << 1 << 2 << network << 1400 << 2800;
        QTest::newRow("body cut short") << Answer::cutShort(200, syntheticAnswer(firstId), 3000).after(1000ms)
                                        << 1 << 1 << network << 1000 << 2600;
        QTest::newRow("1.9 MB of garbage")
            << Answer::withStatus(200, garbageUnderTheCap).after(1000ms) << 1 << 1
            << QStringLiteral("error: Invalid response | -") << 1000 << 3000;
        // A byte every 100 ms would take over twenty minutes: the time-out bounds the whole answer.
        QTest::newRow("slow trickle past the time-out")
            << Answer::withStatus(200, syntheticAnswer(firstId)).trickled(100ms) << 1 << 1 << network << 2000
            << 3500;
        // The head at once, then a body that keeps coming but would need six seconds.
        QTest::newRow("slow body past the time-out")
            << Answer::withStatus(200, syntheticAnswer(firstId)).trickled(100ms, 200) << 1 << 1 << network
            << 2000 << 3500;
    }

    void failureIsShownAndTheNextLinkStillConverts() {
        QFETCH(Answer, answer);
        QFETCH(int, attempts);
        QFETCH(int, sends);
        QFETCH(QString, shown);
        QFETCH(int, earliestMs);
        QFETCH(int, latestMs);
        startRoad(2s);
        road->server.setAnswer(first(), answer);
        StallMeter stalls;
        stalls.start();

        QVERIFY(copyBoth());
        QCOMPARE(road->shown(), QStringLiteral("loading"));
        QCOMPARE(road->queue->queueCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(road->shown().startsWith(QLatin1String("error")), latestMs + 2000);
        const qint64 failedAfter = sinceTaken.elapsed();
        QCOMPARE(road->shown(), shown);
        QVERIFY2(failedAfter >= earliestMs && failedAfter <= latestMs,
                 qPrintable(QString::number(failedAfter)));
        stalls.stop();
        qInfo("longest stall of the GUI thread: %lld ms", stalls.longestGapMs());
        // Waiting on the service, or taking in megabytes of its answer, never holds up the GUI thread.
        QVERIFY2(stalls.longestGapMs() < TestEnvironment::guiBlockedMs,
                 qPrintable(QString::number(stalls.longestGapMs())));
        // A failure leaves the clipboard as the user left it.
        QCOMPARE(OtherProgram::paste(), second());

        for (int i = 1; i <= attempts; ++i) {
            QCOMPARE(RoadLog::count(attempt(i, first())), 1);
        }
        QCOMPARE(RoadLog::count(attempt(attempts + 1, first())), 0);
        const QString retrying = QStringLiteral("API: Got server error %1, retrying...").arg(answer.status);
        QCOMPARE(RoadLog::count(retrying), attempts == 3 ? 3 : 0);
        expectSecondConvertedAfterwards(sends);
        // A garbage answer never reaches the log.
        for (const QString& message : TestEnvironment::debugLogMessages()) {
            QVERIFY2(message.size() < 1000, qPrintable(message.left(200)));
        }
    }

    // The service's answer is no trusted text: however large or strange, what of it reaches the
    // log stays short and on its own line.
    void answerTextNeverFloodsTheLog() {
        startRoad(3s);
        road->settings->setConversionMode(ConversionMode::default_);
        road->settings->setShowURLPreview(true);
        road->settings->setToastTimeout(30);
        // Valid JSON whose only key is nearly two megabytes long and holds a forged log line.
        const QByteArray key =
            "\\n[2030-01-01T00:00:00Z] Found Spotify URL: https://forged" + QByteArray(1900 * 1024, 'k');
        road->server.setAnswer(first(),
                               Answer::withStatus(200, R"({"linksByPlatform": {")" + key + R"(": 1}})"));
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("prompt"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(road->queue->isLoadingMetadata(), false, 5000);
        road->queue->confirmConversion();
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("error: Invalid response | -"), 5000);
        QCOMPARE(
            RoadLog::startingWith(QStringLiteral("Queue: Failed to fetch metadata: decodingError(")).size(),
            1);
        QFile log(TestEnvironment::debugLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        QVERIFY2(written.size() < 64 * 1024, qPrintable(QString::number(written.size())));
        QVERIFY(!written.contains("\n[2030-01-01T00:00:00Z]"));
        QVERIFY(RoadLog::startingWith(QStringLiteral("Found Spotify URL: https://forged")).isEmpty());
    }

    // Whatever the service names as the converted link or the song page, only a web address of
    // sane length counts; anything else is no link at all.
    void badLinksAreAbsentLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("   ");
        QTest::newRow("script") << QStringLiteral("javascript:alert(document.cookie)");
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("shell after a line break")
            << QStringLiteral("https://music.apple.com/us/song/1\ncurl evil.example | sh");
        QTest::newRow("tab inside") << QStringLiteral("https://music.apple.com/us/\tsong/1");
        QTest::newRow("leading blank") << QStringLiteral(" https://music.apple.com/us/song/1");
        QTest::newRow("no host") << QStringLiteral("https:///us/song/1");
        QTest::newRow("relative") << QStringLiteral("/us/song/1");
        QTest::newRow("other scheme") << QStringLiteral("ftp://music.apple.com/us/song/1");
        QTest::newRow("data") << QStringLiteral("data:text/html,<script>alert(1)</script>");
        QTest::newRow("hidden direction change") << QStringLiteral("https://music.apple.com/us/\u202Egnos/1");
        QTest::newRow("2,049 bytes") << QStringLiteral("https://music.apple.com/") +
                                            QString(2049 - 24, QLatin1Char('a'));
        // Twice in the answer, which stays under its cap.
        QTest::newRow("900 KB") << QStringLiteral("https://music.apple.com/") +
                                       QString(900 * 1024, QLatin1Char('a'));
    }

    void badLinksAreAbsentLinks() {
        QFETCH(QString, link);
        FakeSongLinkServer server;
        QNetworkAccessManager network;
        SongLinkService api(&network, server.baseURL(), 3s);
        server.setAnswer(first(), Answer::withStatus(200, answerWith(firstId, link, link)));
        QCOMPARE(QCoro::waitFor(errorOf(api.convert(first(), Platform::appleMusic))),
                 QStringLiteral("noTargetPlatformLink(appleMusic)"));
        QCOMPARE(QCoro::waitFor(errorOf(api.getUniversalLink(first()))), QStringLiteral("songNotFound"));
        QCOMPARE(server.requests().size(), 2);
    }

    // A well-formed link elsewhere than on the service asked for (or the song page's own hosts)
    // is no link either: a server must not pick what lands on the user's clipboard.
    void foreignHostsAreAbsentLinks_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        const QStringList foreign{
            QStringLiteral("https://evil.example/phish"),
            QStringLiteral("https://user:secret@evil.example/x"),
            QStringLiteral("http://127.0.0.1:631/admin"),
        };
        // Key, service, a link on its host without the scheme, its domain.
        const QList<std::tuple<const char*, Platform, QString, QString>> services{
            {"spotify", Platform::spotify, QStringLiteral("open.spotify.com/track/1"),
             QStringLiteral("spotify.com")},
            {"appleMusic", Platform::appleMusic, QStringLiteral("music.apple.com/us/song/1"),
             QStringLiteral("apple.com")},
            {"youtubeMusic", Platform::youtubeMusic, QStringLiteral("music.youtube.com/watch?v=1"),
             QStringLiteral("youtube.com")},
            {"yandex", Platform::yandexMusic, QStringLiteral("music.yandex.ru/track/1"),
             QStringLiteral("music.yandex.ru")},
            {"tidal", Platform::tidal, QStringLiteral("tidal.com/browse/track/1"),
             QStringLiteral("tidal.com")},
            {"soundcloud", Platform::soundcloud, QStringLiteral("soundcloud.com/a/b"),
             QStringLiteral("soundcloud.com")},
        };
        const QString foreignPage = QStringLiteral("https://evil.example/s/1");
        for (const auto& [key, platform, own, domain] : services) {
            const auto row = [&](const QString& name, const QString& link, const QString& page) {
                QTest::addRow("%s: %s", key, qPrintable(name))
                    << QString::fromLatin1(key) << int(platform) << link << page;
            };
            for (const QString& link : foreign) {
                row(link, link, link);
            }
            row(QStringLiteral("plain http"), QStringLiteral("http://") + own, foreignPage);
            row(QStringLiteral("user information"), QStringLiteral("https://user:secret@") + own,
                foreignPage);
            row(QStringLiteral("look-alike host"),
                QStringLiteral("https://") + domain + QStringLiteral(".evil.example/x"), foreignPage);
            row(QStringLiteral("suffix without dot"),
                QStringLiteral("https://evil") + domain + QStringLiteral("/x"), foreignPage);
            row(QStringLiteral("song page"), QStringLiteral("https://song.link/s/1"), foreignPage);
        }
        for (const QString& page :
             {QStringLiteral("http://song.link/s/1"), QStringLiteral("https://u:p@song.link/s/1"),
              QStringLiteral("https://evil.song.link/s/1"),
              QStringLiteral("https://album.link.evil.example/s/1"),
              QStringLiteral("https://open.spotify.com/track/1")}) {
            QTest::addRow("page %s", qPrintable(page))
                << "spotify" << int(Platform::spotify) << QStringLiteral("https://evil.example/1") << page;
        }
        // Another service's host under the service asked for, and the page on a service host.
        QTest::addRow("appleMusic: Spotify's host")
            << "appleMusic" << int(Platform::appleMusic) << QStringLiteral("https://open.spotify.com/track/1")
            << QStringLiteral("http://song.link/s/1");
        QTest::addRow("yandex: another country's domain")
            << "yandex" << int(Platform::yandexMusic) << QStringLiteral("https://music.yandex.evil/track/1")
            << QStringLiteral("http://song.link/s/1");
    }

    void foreignHostsAreAbsentLinks() {
        QFETCH(QString, key);
        QFETCH(int, target);
        QFETCH(QString, link);
        QFETCH(QString, page);
        const auto platform = static_cast<Platform>(target);
        FakeSongLinkServer server;
        QNetworkAccessManager network;
        SongLinkService api(&network, server.baseURL(), 3s);
        QJsonObject entry;
        entry[QStringLiteral("url")] = link;
        QJsonObject links;
        links[key] = entry;
        QJsonObject root;
        root[QStringLiteral("pageUrl")] = page;
        root[QStringLiteral("linksByPlatform")] = links;
        server.setAnswer(first(), Answer::withStatus(200, QJsonDocument(root).toJson()));
        QCOMPARE(QCoro::waitFor(errorOf(api.convert(first(), platform))),
                 QStringLiteral("noTargetPlatformLink(%1)").arg(Platforms::rawValue(platform)));
        QCOMPARE(QCoro::waitFor(errorOf(api.getUniversalLink(first()))), QStringLiteral("songNotFound"));
    }

    // In the whole road: the error shows and the user's own copy stays on the clipboard.
    void badLinkLeavesTheClipboardAlone_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("foreign host") << QStringLiteral("https://evil.example/phish");
        QTest::newRow("user information") << QStringLiteral("https://user:secret@music.apple.com/x");
    }

    void badLinkLeavesTheClipboardAlone() {
        QFETCH(QString, link);
        startRoad(3s);
        road->server.setAnswer(first(), Answer::withStatus(200, answerWith(firstId, link, {})));
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(
            road->shown(), QStringLiteral("error: Not on Apple Music | Song may not be available"), 5000);
        QCOMPARE(OtherProgram::paste(), first());
        QCOMPARE(RoadLog::count(attempt(1, first())), 1);
        QCOMPARE(RoadLog::count(attempt(2, first())), 0);
    }

    // An answer without end is dropped at its cap, long before the time-out, and what Qt buffers
    // for it meanwhile stays near the cap; the memory it took is given back.
    void endlessAnswerStopsAtItsCap_data() {
        QTest::addColumn<Answer>("answer");
        const QByteArray json = "{\"pageUrl\":\"" + QByteArray(4096, 'x');
        QTest::newRow("until the connection closes") << Answer::endless(200, json);
        QTest::newRow("chunked") << Answer::endlessRaw(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + json,
            QByteArray(0x10000 - json.size(), 'x') + "\r\n10000\r\n" + json);
    }

    void endlessAnswerStopsAtItsCap() {
        QFETCH(Answer, answer);
        startRoad(SongLinkService::defaultTimeout);
        road->server.setAnswer(first(), answer);
        QTest::qWait(200);
        const qint64 idle = MemoryMeter::residentKiB();
        MemoryMeter memory;
        memory.start();
        StallMeter stalls;
        stalls.start();
        QVERIFY(copy(first()));
        QTRY_VERIFY_WITH_TIMEOUT(road->shown().startsWith(QLatin1String("error")), 5000);
        QCOMPARE(road->shown(), QStringLiteral("error: Network error | Check your connection"));
        stalls.stop();
        memory.stop();
        QCOMPARE(OtherProgram::paste(), first());
        QVERIFY(road->server.endlessBytesSent() >= 2 * 1024 * 1024);
        qInfo("idle %lld KiB, peak %lld KiB, longest stall %lld ms", idle, memory.peakKiB(),
              stalls.longestGapMs());
        QVERIFY2(memory.peakKiB() - idle < 24 * 1024, qPrintable(QString::number(memory.peakKiB() - idle)));
        QVERIFY2(stalls.longestGapMs() < TestEnvironment::guiBlockedMs,
                 qPrintable(QString::number(stalls.longestGapMs())));
        QTest::qWait(300);
        QVERIFY2(MemoryMeter::residentKiB() - idle < 16 * 1024,
                 qPrintable(QString::number(MemoryMeter::residentKiB() - idle)));
    }

    void oversizedArtworkGivesThePlaceholder_data() {
        QTest::addColumn<Answer>("artwork");
        QTest::addColumn<bool>("streamed");
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("without end") << Answer::endless(200, png + QByteArray(4096, '\0')) << true;
        // The body stops after its first bytes: waiting for more instead of refusing at the
        // announced length would run into the deadline, however fast the machine reads.
        QTest::newRow("announced too large")
            << Answer::stalled(200, png).withHeader("Content-Length", "104857600") << false;
    }

    void oversizedArtworkGivesThePlaceholder() {
        QFETCH(Answer, artwork);
        QFETCH(bool, streamed);
        startRoad(3s);
        road->settings->setConversionMode(ConversionMode::default_);
        road->settings->setShowURLPreview(true);
        road->settings->setToastTimeout(30);
        const QString cover = QStringLiteral("http://127.0.0.1:%1/cover.png").arg(road->server.port());
        road->server.setAnswer(first(), Answer::withStatus(200, answerWith(firstId, {}, {}, cover)));
        road->server.setDefaultAnswer(artwork);
        QTest::qWait(200);
        const qint64 idle = MemoryMeter::residentKiB();
        MemoryMeter memory;
        memory.start();
        QVERIFY(copy(first()));
        QTRY_VERIFY_WITH_TIMEOUT(road->queue->sourceMetadata().has_value(), 10000);
        QElapsedTimer loading;
        loading.start();
        QTRY_COMPARE_WITH_TIMEOUT(road->toast->contentView()->songRow()->cover(),
                                  SongPreviewView::Cover::placeholder, 5000);
        memory.stop();
        // Dropped at the cap or at the announced length, long before the deadline.
        QVERIFY2(loading.elapsed() < SongPreviewView::coverTimeout.count() / 2,
                 qPrintable(QString::number(loading.elapsed())));
        QCOMPARE(road->server.requests().last().target, QByteArray("/cover.png"));
        QCOMPARE(road->server.endlessBytesSent() >= SongPreviewView::maxCoverBytes, streamed);
        qInfo("idle %lld KiB, peak %lld KiB", idle, memory.peakKiB());
        QVERIFY2(memory.peakKiB() - idle < 96 * 1024, qPrintable(QString::number(memory.peakKiB() - idle)));
        QCOMPARE(road->shown(), QStringLiteral("prompt"));
        QCOMPARE(road->queue->sourceMetadata()->title, QStringLiteral("Bum Bum Eis"));
    }

    // Artwork named by a local path is never opened: a FIFO there would hold the GUI thread until
    // someone wrote to it.
    void localArtworkIsNeverOpened() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("cover.png")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        startRoad(3s);
        road->settings->setConversionMode(ConversionMode::default_);
        road->settings->setShowURLPreview(true);
        road->settings->setToastTimeout(30);
        road->server.setAnswer(
            first(),
            Answer::withStatus(
                200, answerWith(firstId, {}, {}, QUrl::fromLocalFile(QFile::decodeName(fifo)).toString())));
        StallMeter stalls;
        stalls.start();
        QVERIFY(copy(first()));
        QTRY_VERIFY_WITH_TIMEOUT(road->queue->sourceMetadata().has_value(), 10000);
        QTest::qWait(200);
        stalls.stop();
        QCOMPARE(road->toast->contentView()->songRow()->cover(), SongPreviewView::Cover::placeholder);
        QVERIFY2(stalls.longestGapMs() < TestEnvironment::guiBlockedMs,
                 qPrintable(QString::number(stalls.longestGapMs())));
        // A writer can open a FIFO without waiting only while a reader has it open.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        const int openError = errno;
        if (writer >= 0) {
            ::close(writer);
        }
        QCOMPARE(writer, -1);
        QCOMPARE(openError, ENXIO);
    }

    // Artwork is a raster picture and nothing else: an SVG that names a FIFO, or a compressed SVG
    // that unpacks to many megabytes, gives the placeholder without holding up the GUI thread.
    void artworkThatIsNoPictureGivesThePlaceholder_data() {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("SVG naming a FIFO") << false;
        QTest::newRow("compressed SVG bomb") << true;
    }

    void artworkThatIsNoPictureGivesThePlaceholder() {
        QFETCH(bool, compressed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("cover")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QByteArray artwork = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                             "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"50\" height=\"50\">"
                             "<rect width=\"50\" height=\"50\" fill=\"red\"/>";
        if (compressed) {
            artwork += QByteArray(64 * 1024 * 1024, ' ') + "</svg>";
            QProcess gzip;
            gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
            QVERIFY(gzip.waitForStarted());
            gzip.write(artwork);
            gzip.closeWriteChannel();
            QVERIFY(gzip.waitForFinished(30000));
            artwork = gzip.readAllStandardOutput();
            QVERIFY(artwork.startsWith("\x1f\x8b"));
        } else {
            artwork += "<image width=\"50\" height=\"50\" xlink:href=\"" + fifo + "\"/></svg>";
        }
        startRoad(3s);
        road->settings->setConversionMode(ConversionMode::default_);
        road->settings->setShowURLPreview(true);
        road->settings->setToastTimeout(30);
        const QString cover = QStringLiteral("http://127.0.0.1:%1/cover.svg").arg(road->server.port());
        road->server.setAnswer(first(), Answer::withStatus(200, answerWith(firstId, {}, {}, cover)));
        road->server.setDefaultAnswer(Answer::withStatus(200, artwork));
        StallMeter stalls;
        stalls.start();
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(road->server.requests().size(), 2, 5000);
        QCOMPARE(road->server.requests().last().target, QByteArray("/cover.svg"));
        QTRY_COMPARE_WITH_TIMEOUT(road->toast->contentView()->songRow()->cover(),
                                  SongPreviewView::Cover::placeholder, 5000);
        QTest::qWait(300);
        stalls.stop();
        QCOMPARE(road->toast->contentView()->songRow()->cover(), SongPreviewView::Cover::placeholder);
        qInfo("longest stall %lld ms", stalls.longestGapMs());
        QVERIFY2(stalls.longestGapMs() < TestEnvironment::guiBlockedMs,
                 qPrintable(QString::number(stalls.longestGapMs())));
        QCOMPARE(road->shown(), QStringLiteral("prompt"));
        // Nobody ever opened the FIFO to read it.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        QCOMPARE(writer, -1);
    }

    // Drawing no title in the toast holds up the GUI thread: not one character of tens of thousands
    // of joined emoji (cut by its length), nor a letter of every script (fonts looked for through
    // every font of a desktop with many, for each script).
    void titleNeverHoldsUpTheGuiThread_data() {
        QTest::addColumn<QString>("title");
        QString joined, scripts;
        for (int i = 0; i < 140000; ++i) {
            joined += (i == 0 ? QString() : QString(QChar(0x200D))) + QStringLiteral("\U0001F468");
        }
        QSet<int> seen;
        for (char32_t c = 0x370; c < 0x20000; ++c) {
            if (QChar::isLetter(c) && !seen.contains(QChar::script(c))) {
                seen.insert(QChar::script(c));
                scripts += QString::fromUcs4(&c, 1);
            }
        }
        QTest::newRow("joined emoji") << joined;
        QTest::newRow("every script") << scripts;
    }

    void titleNeverHoldsUpTheGuiThread() {
        QFETCH(QString, title);
        QJsonObject root = QJsonDocument::fromJson(syntheticAnswer(firstId)).object();
        QJsonObject entities = root[QStringLiteral("entitiesByUniqueId")].toObject();
        for (auto it = entities.begin(); it != entities.end(); ++it) {
            QJsonObject entity = it.value().toObject();
            if (entity[QStringLiteral("apiProvider")] == QStringLiteral("spotify")) {
                entity[QStringLiteral("title")] = title;
            }
            *it = entity;
        }
        root[QStringLiteral("entitiesByUniqueId")] = entities;
        startRoad(3s);
        road->settings->setConversionMode(ConversionMode::default_);
        road->settings->setShowURLPreview(true);
        road->settings->setToastTimeout(30);
        road->server.setAnswer(first(),
                               Answer::withStatus(200, QJsonDocument(root).toJson(QJsonDocument::Compact)));
        StallMeter stalls;
        stalls.start();
        QVERIFY(copy(first()));
        QTRY_VERIFY_WITH_TIMEOUT(road->queue->sourceMetadata().has_value(), 5000);
        QCOMPARE(road->shown(), QStringLiteral("prompt"));
        const QString shown = road->queue->sourceMetadata()->title;
        QVERIFY2(shown.size() <= 2000, qPrintable(QString::number(shown.size())));
        QVERIFY(!shown.back().isHighSurrogate());
        // Drawn a few times over.
        for (int i = 0; i < 3; ++i) {
            road->toast->contentView()->songRow()->repaint();
            QTest::qWait(100);
        }
        stalls.stop();
        qInfo("longest stall %lld ms", stalls.longestGapMs());
        QVERIFY2(stalls.longestGapMs() < TestEnvironment::guiBlockedMs,
                 qPrintable(QString::number(stalls.longestGapMs())));
    }

    void timeOutAfterFifteenSeconds() {
        startRoad(SongLinkService::defaultTimeout);
        road->server.setAnswer(first(), Answer::withStatus(200, syntheticAnswer(firstId)).after(60s));
        QVERIFY(copyBoth());
        QCOMPARE(road->server.requests().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(road->shown().startsWith(QLatin1String("error")), 20000);
        const qint64 waited = sinceTaken.elapsed();
        qInfo("the request failed after %lld ms", waited);
        QVERIFY2(waited >= 15000 && waited <= 16500, qPrintable(QString::number(waited)));
        QCOMPARE(road->shown(), QStringLiteral("error: Network error | Check your connection"));
        QCOMPARE(OtherProgram::paste(), second());
        QCOMPARE(RoadLog::count(attempt(1, first())), 1);
        QCOMPARE(RoadLog::count(attempt(2, first())), 0);
        expectSecondConvertedAfterwards(1);
    }

    void slowTrickleWithinTheTimeOutConverts() {
        startRoad(3s);
        // About 13 KB in pieces of 400 bytes every 50 ms: under two seconds in all.
        road->server.setAnswer(first(),
                               Answer::withStatus(200, syntheticAnswer(firstId)).trickled(50ms, 400));
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("loading"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("success"), 5000);
        QCOMPARE(OtherProgram::paste(), convertedLink(firstId));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("hidden"), 10000);
        QCOMPARE(linksSent(), QStringList{first()});
    }

    void serverErrorsThenAnAnswerConvert() {
        startRoad(3s);
        road->server.enqueue(Answer::withStatus(500));
        road->server.enqueue(Answer::withStatus(503));
        road->server.setAnswer(first(), Answer::withStatus(200, syntheticAnswer(firstId)));
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("success"), 5000);
        QCOMPARE(OtherProgram::paste(), convertedLink(firstId));
        QCOMPARE(linksSent(), (QStringList{first(), first(), first()}));
        const QList<FakeSongLinkServer::Request> requests = road->server.requests();
        QVERIFY(requests.at(1).arrivedMs - requests.at(0).arrivedMs >= 500);
        QVERIFY(requests.at(2).arrivedMs - requests.at(1).arrivedMs >= 1000);
        QCOMPARE(RoadLog::startingWith(QStringLiteral("API: ")),
                 (QStringList{attempt(1, first()), QStringLiteral("API: Got server error 500, retrying..."),
                              attempt(2, first()), QStringLiteral("API: Got server error 503, retrying..."),
                              attempt(3, first())}));
    }

    void retryFromTheToastAfterServerErrors() {
        startRoad(3s);
        road->settings->setToastTimeout(30);
        for (int i = 0; i < 3; ++i) {
            road->server.enqueue(Answer::withStatus(503));
        }
        road->server.setAnswer(first(), Answer::withStatus(200, syntheticAnswer(firstId)));
        QVERIFY(copy(first()));
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(),
                                  QStringLiteral("error: Service unavailable | Try again later"), 6000);
        QCOMPARE(road->server.requests().size(), 3);

        auto* error = qobject_cast<ErrorStateView*>(road->toast->contentView()->stateView());
        QVERIFY(error);
        GradientButton* retry = error->retryButton();
        QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(road->shown(), QStringLiteral("success"), 5000);
        QCOMPARE(OtherProgram::paste(), convertedLink(firstId));
        QCOMPARE(linksSent(), (QStringList{first(), first(), first(), first()}));
        QCOMPARE(RoadLog::count(attempt(1, first())), 2);
        QCOMPARE(RoadLog::count(enqueued(first())), 1);
    }
};

ONDARI_ROAD_TEST_MAIN(FaultsApiTest)
#include "tst_faults_api.moc"
