#include "benchimage.h"

#include "isobuilder.h"
#include "pspfixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Real files of a kind, read in a fixed order and cycled until `bytes` are taken.
QByteArray filesOf(const QStringList &folders, const QStringList &patterns, qint64 minimum, qint64 bytes,
                   bool unpackGzip = false)
{
    QStringList paths;
    for (const QString &folder : folders) {
        QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileInfo().size() >= minimum && !it.fileInfo().isSymLink())
                paths << it.filePath();
        }
    }
    std::sort(paths.begin(), paths.end());
    QByteArray out;
    out.reserve(bytes);
    for (int round = 0; out.size() < bytes && !paths.isEmpty() && round < 1000; ++round) {
        for (const QString &path : paths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QByteArray data = file.readAll();
            if (unpackGzip && path.endsWith(QLatin1String(".gz"))) {
                QByteArray plain(int(std::min<qint64>(64 << 20, data.size() * 20LL)), '\0');
                z_stream z{};
                inflateInit2(&z, 16 + 15);
                z.next_in = reinterpret_cast<Bytef *>(data.data());
                z.avail_in = uInt(data.size());
                z.next_out = reinterpret_cast<Bytef *>(plain.data());
                z.avail_out = uInt(plain.size());
                inflate(&z, Z_FINISH);
                plain.truncate(int(z.total_out));
                inflateEnd(&z);
                data = plain;
            }
            out += data.left(int(std::min<qint64>(data.size(), bytes - out.size())));
            if (out.size() >= bytes)
                break;
        }
    }
    out.resize(int(bytes)); // zeros if the machine had too little
    return out;
}

QByteArray noise(qint64 bytes, quint32 seed)
{
    QByteArray out(int(bytes), '\0');
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(out.data()), out.size() / 4);
    return out;
}

QByteArray zlibPacked(const QByteArray &plain)
{
    QByteArray out(int(compressBound(uLong(plain.size()))), '\0');
    uLongf length = uLongf(out.size());
    compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(plain.data()),
              uLong(plain.size()), 6);
    out.truncate(int(length));
    return out;
}

// Notes of a few instruments with decaying envelopes, a little reverb-like
// smear and a noise floor of a few bits, 44.1 kHz stereo.
QByteArray music(qint64 bytes, quint32 seed)
{
    QRandomGenerator random(seed);
    const qint64 frames = bytes / 4;
    std::vector<float> left(std::size_t(frames), 0.f), right(std::size_t(frames), 0.f);
    constexpr double kRate = 44100;
    for (qint64 at = 0; at < frames;) {
        const qint64 length = qint64(kRate * (0.1 + random.bounded(40) / 100.0));
        const double frequency = 110.0 * std::pow(2.0, random.bounded(36) / 12.0);
        const double pan = random.bounded(100) / 100.0, loud = 2000 + random.bounded(6000);
        const int harmonics = 1 + int(random.bounded(5));
        for (qint64 k = 0; k < length * 3 && at + k < frames; ++k) {
            const double t = double(k) / kRate;
            double v = 0;
            for (int h = 1; h <= harmonics; ++h)
                v += std::sin(2 * M_PI * frequency * h * t) / h;
            v *= loud * std::exp(-3.0 * t);
            left[std::size_t(at + k)] += float(v * (1 - pan));
            right[std::size_t(at + k)] += float(v * pan);
        }
        at += length;
    }
    QByteArray out(int(frames * 4), '\0');
    for (qint64 k = 0; k < frames; ++k) {
        const auto sample = [&](float v) {
            const double dither = double(int(random.bounded(64)) - 32);
            return qint16(std::clamp(double(v) + dither, -32768.0, 32767.0));
        };
        const qint16 l = sample(left[std::size_t(k)]), r = sample(right[std::size_t(k)]);
        std::memcpy(out.data() + k * 4, &l, 2);
        std::memcpy(out.data() + k * 4 + 2, &r, 2);
    }
    return out;
}

// Value noise: smooth shapes with detail, as painted or photographed textures.
class Texture
{
public:
    Texture(int size, quint32 seed)
        : m_size(size)
        , m_random(seed)
    {
        for (int k = 0; k < 64 * 64 * 3; ++k)
            m_lattice[k] = float(m_random.bounded(256));
        m_grain = int(m_random.bounded(24));
        m_scale = 8 + int(m_random.bounded(56));
    }
    void pixel(int x, int y, int rgb[3])
    {
        const float fx = float(x) / float(m_scale), fy = float(y) / float(m_scale);
        const int ix = int(fx), iy = int(fy);
        const float tx = fx - float(ix), ty = fy - float(iy);
        for (int c = 0; c < 3; ++c) {
            const auto at = [&](int i, int j) { return m_lattice[((j & 63) * 64 + (i & 63)) * 3 + c]; };
            const float top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
            const float bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
            const int grain = m_grain ? int(m_random.bounded(m_grain * 2 + 1)) - m_grain : 0;
            rgb[c] = std::clamp(int(top * (1 - ty) + bottom * ty) + grain, 0, 255);
        }
    }
    int size() const { return m_size; }

private:
    int m_size;
    QRandomGenerator m_random;
    float m_lattice[64 * 64 * 3];
    int m_grain = 0;
    int m_scale = 16;
};

QByteArray bitmaps(qint64 bytes, quint32 seed)
{
    QByteArray out;
    out.reserve(bytes);
    QRandomGenerator random(seed);
    while (out.size() < bytes) {
        const int size = 64 << random.bounded(4);
        Texture texture(size, random.generate());
        const int kind = int(random.bounded(3));
        int rgb[3];
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                texture.pixel(x, y, rgb);
                if (kind == 0) { // RGBA 8888, opaque
                    const char p[4] = {char(rgb[0]), char(rgb[1]), char(rgb[2]), char(0xff)};
                    out.append(p, 4);
                } else if (kind == 1) { // RGB 565
                    const quint16 v = quint16((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
                    const char p[2] = {char(v), char(v >> 8)};
                    out.append(p, 2);
                } else { // 8-bit paletted: 6x7x6 levels
                    out.append(char(rgb[0] * 6 / 256 * 42 + rgb[1] * 7 / 256 * 6 + rgb[2] * 6 / 256));
                }
            }
        }
    }
    out.truncate(int(bytes));
    return out;
}

QByteArray scripts(qint64 bytes, quint32 seed)
{
    QRandomGenerator random(seed);
    static const char *const words[] = {"ev_town", "bgm_field", "npc_talk", "flag_set", "item_get",
                                        "wait",    "fade_in",   "camera",   "move_to",  "party"};
    QByteArray out;
    while (out.size() < bytes) {
        out += QByteArray("<event id=\"") + QByteArray::number(random.bounded(5000)) + "\" cmd=\"" +
               words[random.bounded(10)] + "\" arg=\"" + QByteArray::number(random.bounded(256)) + "\"/>\n";
    }
    out.truncate(int(bytes));
    return out;
}
} // namespace

QString benchImageMakeUp()
{
    return QStringLiteral("native code 18%, movies and archives 30%, PCM audio 12%, bitmaps 14%, text 8%, "
                          "zeros 12%, repeated files 6%");
}

QByteArray makeBenchImage(qint64 megabytes)
{
    const qint64 total = megabytes << 20;
    const auto share = [total](int percent) { return total * percent / 100 / 2048 * 2048; };
    IsoBuilder builder;
    builder.addFile("UMD_DATA.BIN;1", "ULJM-05500|0001|0001|");
    builder.addFile("PSP_GAME/PARAM.SFO;1", Fixture::sfo({{"DISC_ID", "ULJM05500"},
                                                          {"TITLE", "Bench Game"},
                                                          {"PSP_SYSTEM_VER", "6.20"}}));
    builder.addFile("PSP_GAME/ICON0.PNG;1", Fixture::png(144, 80, Qt::darkCyan));
    const QStringList libraries = {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib")};
    const QByteArray code = filesOf(libraries, {QStringLiteral("*.so*")}, 64 << 10, share(18));
    builder.addFile("PSP_GAME/SYSDIR/EBOOT.BIN;1", code.left(code.size() / 4));
    builder.addFile("PSP_GAME/USRDIR/MODULES.PRX;1", code.mid(code.size() / 4));

    const qint64 media = share(30);
    builder.addFile("PSP_GAME/USRDIR/MOVIE/OPENING.PMF;1", noise(media * 2 / 3, 1));
    const QByteArray plain = filesOf({QStringLiteral("/usr/share/doc"), QStringLiteral("/usr/include")},
                                     {QStringLiteral("*")}, 1024, media * 2, true);
    QByteArray packed;
    for (int at = 0; packed.size() < media / 3 && at < plain.size(); at += 1 << 20)
        packed += zlibPacked(plain.mid(at, 1 << 20));
    packed.resize(int(media / 3));
    builder.addFile("PSP_GAME/USRDIR/DATA/PACK.ARC;1", packed);

    const QByteArray sound = music(share(12), 2);
    builder.addFile("PSP_GAME/USRDIR/SOUND/BGM.PCM;1", sound);
    const QByteArray textures = bitmaps(share(14), 3);
    builder.addFile("PSP_GAME/USRDIR/TEXTURE/TEX.BIN;1", textures);

    QByteArray text = filesOf({QStringLiteral("/usr/share/man"), QStringLiteral("/usr/share/doc")},
                              {QStringLiteral("*.gz"), QStringLiteral("*.txt"), QStringLiteral("README*")},
                              256, share(6), true);
    builder.addFile("PSP_GAME/USRDIR/TEXT/MANUAL.TXT;1", text);
    builder.addFile("PSP_GAME/USRDIR/TEXT/EVENTS.XML;1", scripts(share(2), 4));

    builder.addFile("PSP_GAME/USRDIR/DUMMY.BIN;1", QByteArray(int(share(12)), '\0'));
    // Repeats: a texture pack and a sound bank stored twice, as games do.
    builder.addFile("PSP_GAME/USRDIR/TEXTURE/TEX2.BIN;1", textures.left(int(share(3))));
    builder.addFile("PSP_GAME/USRDIR/SOUND/BGM2.PCM;1", sound.left(int(share(3))));
    builder.addFile("PSP_GAME/USRDIR/DATA/PACK2.ARC;1", code.left(int(share(1))) + packed.left(int(share(1))));
    return builder.build().bytes;
}
