// Build tool: draws every picture the program shows (icons, the roll picture, the
// application icon, the viewer's placeholder and loading animation) and writes them as
// PNG files and one animated GIF. Usage: make_pictures <output folder>
//
// Icons are drawn in a 64 x 64 design space as light strokes on a transparent ground, at
// 128 x 128 pixels so they stay sharp at twice the pixel density. To add a picture, write a
// draw function and list it in PICTURES (and in assets/CMakeLists.txt).
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr double DESIGN = 64.0;  // icons are drawn in this square
const QColor INK(0xE6, 0xE6, 0xE6);
constexpr double STROKE = 5.0;

QPen ink_pen(double width = STROKE) {
    return QPen(INK, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Point on a circle at an angle in degrees, counter-clockwise from three o'clock (y down).
QPointF on_circle(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(a), -radius * std::sin(a));
}

void arrow_head(QPainter& p, QPointF tip, QPointF direction, double size = 11.0) {
    const double length = std::hypot(direction.x(), direction.y());
    const QPointF d = direction / length;
    const QPointF n(-d.y(), d.x());
    const QPointF base = tip - d * size;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(INK);
    p.drawPolygon(QPolygonF{tip + d * 2.0, base + n * size * 0.6, base - n * size * 0.6});
    p.restore();
}

// An arc from start_deg over span_deg (positive counter-clockwise) ending in an arrow head.
void arc_arrow(QPainter& p, QPointF centre, double radius, double start_deg, double span_deg) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, start_deg);
    path.arcTo(box, start_deg, span_deg);
    p.setPen(ink_pen());
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    const double end = start_deg + span_deg;
    const double a = end * std::numbers::pi / 180.0;
    // Travel direction at the end of the arc.
    QPointF tangent(-std::sin(a), -std::cos(a));
    if (span_deg < 0) tangent = -tangent;
    arrow_head(p, on_circle(centre, radius, end), tangent);
}

void line_arrow(QPainter& p, QPointF from, QPointF to) {
    p.setPen(ink_pen());
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    p.drawLine(from, to - d / length * 6.0);
    arrow_head(p, to, d);
}

void draw_plus(QPainter& p) {
    p.setPen(ink_pen(6.0));
    p.drawLine(QPointF(14, 32), QPointF(50, 32));
    p.drawLine(QPointF(32, 14), QPointF(32, 50));
}

void draw_minus(QPainter& p) {
    p.setPen(ink_pen(6.0));
    p.drawLine(QPointF(14, 32), QPointF(50, 32));
}

void draw_check(QPainter& p) {
    p.setPen(ink_pen(6.0));
    p.drawPolyline(QPolygonF{{14, 34}, {27, 47}, {51, 19}});
}

void draw_check_stack(QPainter& p) {
    p.setPen(ink_pen(4.0));
    p.drawRoundedRect(QRectF(18, 8, 38, 38), 6, 6);
    p.setBrush(QColor(0, 0, 0, 0));
    QPainterPath front;
    front.addRoundedRect(QRectF(8, 18, 38, 38), 6, 6);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(front, Qt::black);  // the front sheet hides the one behind
    p.restore();
    p.drawPath(front);
    p.setPen(ink_pen(5.0));
    p.drawPolyline(QPolygonF{{16, 37}, {24, 45}, {38, 29}});
}

void draw_delete(QPainter& p) {
    p.setPen(ink_pen(4.5));
    p.drawLine(QPointF(12, 16), QPointF(52, 16));
    p.drawPolyline(QPolygonF{{25, 16}, {27, 9}, {37, 9}, {39, 16}});
    p.drawPolygon(QPolygonF{{17, 22}, {47, 22}, {44, 55}, {20, 55}});
    p.drawLine(QPointF(28, 29), QPointF(28, 48));
    p.drawLine(QPointF(36, 29), QPointF(36, 48));
}

void draw_save(QPainter& p) {
    p.setPen(ink_pen(4.5));
    p.drawPolygon(QPolygonF{{10, 10}, {46, 10}, {54, 18}, {54, 54}, {10, 54}});
    p.drawRect(QRectF(20, 10, 20, 13));
    p.drawRect(QRectF(18, 34, 28, 20));
}

void draw_camera(QPainter& p) {
    p.setPen(ink_pen(4.5));
    p.drawRoundedRect(QRectF(8, 20, 48, 32), 5, 5);
    p.drawPolyline(QPolygonF{{22, 20}, {26, 12}, {38, 12}, {42, 20}});
    p.drawEllipse(QPointF(32, 36), 9, 9);
}

void draw_scanner(QPainter& p) {
    p.setPen(ink_pen(4.5));
    p.drawRoundedRect(QRectF(8, 30, 48, 20), 4, 4);
    p.drawLine(QPointF(8, 22), QPointF(54, 12));  // the open lid
    p.setPen(ink_pen(3.5));
    p.drawLine(QPointF(15, 40), QPointF(49, 40));  // the light bar
}

void draw_reset(QPainter& p) { arc_arrow(p, {32, 33}, 19, -45, 290); }

// A small frame with an arrow turning over it.
void draw_rotate(QPainter& p, bool clockwise) {
    p.setPen(ink_pen(4.0));
    p.drawRoundedRect(QRectF(20, 30, 24, 24), 3, 3);
    if (clockwise)
        arc_arrow(p, {32, 34}, 22, 160, -130);
    else
        arc_arrow(p, {32, 34}, 22, 20, 130);
}

void draw_rotate_left(QPainter& p) { draw_rotate(p, false); }
void draw_rotate_right(QPainter& p) { draw_rotate(p, true); }

void draw_horizontal_flip(QPainter& p) {
    QPen axis = ink_pen(3.0);
    axis.setDashPattern({2.0, 2.0});
    p.setPen(axis);
    p.drawLine(QPointF(32, 8), QPointF(32, 56));
    p.setPen(ink_pen(4.0));
    p.drawPolygon(QPolygonF{{26, 16}, {26, 48}, {8, 48}});
    p.setBrush(INK);
    p.drawPolygon(QPolygonF{{38, 16}, {38, 48}, {56, 48}});
}

void draw_diverge(QPainter& p) {
    const QPointF root(12, 32);
    p.setPen(ink_pen());
    p.drawEllipse(root, 3, 3);
    line_arrow(p, root, {54, 12});
    line_arrow(p, root, {56, 32});
    line_arrow(p, root, {54, 52});
}

void draw_gate(QPainter& p) {
    p.setPen(ink_pen(5.0));
    const double a = 10, b = 54, arm = 13;
    p.drawPolyline(QPolygonF{{a, a + arm}, {a, a}, {a + arm, a}});
    p.drawPolyline(QPolygonF{{b - arm, a}, {b, a}, {b, a + arm}});
    p.drawPolyline(QPolygonF{{b, b - arm}, {b, b}, {b - arm, b}});
    p.drawPolyline(QPolygonF{{a + arm, b}, {a, b}, {a, b - arm}});
    p.setPen(ink_pen(2.5));
    p.drawRect(QRectF(21, 21, 22, 22));
}

void draw_bug(QPainter& p) {
    p.setPen(ink_pen(4.0));
    p.drawEllipse(QRectF(20, 22, 24, 32));
    p.drawEllipse(QRectF(25, 10, 14, 12));
    p.drawLine(QPointF(32, 30), QPointF(32, 52));
    for (const double y : {30.0, 39.0, 48.0}) {
        p.drawLine(QPointF(20, y), QPointF(10, y - 4));
        p.drawLine(QPointF(44, y), QPointF(54, y - 4));
    }
}

void draw_scissors(QPainter& p) {
    p.setPen(ink_pen(4.0));
    p.drawEllipse(QPointF(18, 46), 8, 8);
    p.drawEllipse(QPointF(46, 46), 8, 8);
    p.drawLine(QPointF(23, 40), QPointF(48, 8));
    p.drawLine(QPointF(41, 40), QPointF(16, 8));
}

// A strip of film with sprocket holes and three frames, 2 : 1.
void draw_roll(QPainter& p) {
    const double w = 128, h = 64;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC8, 0x7A, 0x2E));
    p.drawRoundedRect(QRectF(0, 0, w, h), 4, 4);
    p.setBrush(QColor(0xFF, 0xF2, 0xDC));
    for (double x = 5; x + 6 <= w; x += 11) {
        p.drawRoundedRect(QRectF(x, 4, 6, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(x, h - 10, 6, 6), 1.5, 1.5);
    }
    const QColor frames[] = {QColor(0x5B, 0x3A, 0x1E), QColor(0x6E, 0x46, 0x22),
                             QColor(0x4F, 0x33, 0x1B)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(frames[i]);
        p.drawRoundedRect(QRectF(6 + i * 40.0, 15, 36, 34), 2, 2);
    }
}

// The film canister at the strip's right end, 84 x 130 as the strip shows it: the film
// enters its felt-lined mouth on the left; a metal can with a coloured label, its caps
// and the spool's knob on top.
void draw_film_canister(QPainter& p) {
    p.setPen(Qt::NoPen);
    // Felt-lined mouth, over the film's full height band.
    p.setBrush(QColor(0x12, 0x0E, 0x0C));
    p.drawRoundedRect(QRectF(0, 18, 18, 94), 3, 3);
    p.setBrush(QColor(0x3A, 0x24, 0x1A));
    p.drawRect(QRectF(12, 18, 4, 94));
    // The can: a cylinder seen from the side.
    QLinearGradient metal(12, 0, 80, 0);
    metal.setColorAt(0.0, QColor(0x4A, 0x4A, 0x4E));
    metal.setColorAt(0.35, QColor(0xD6, 0xD8, 0xDC));
    metal.setColorAt(0.6, QColor(0x9A, 0x9C, 0xA2));
    metal.setColorAt(1.0, QColor(0x3A, 0x3A, 0x3E));
    p.setBrush(metal);
    p.drawRoundedRect(QRectF(14, 12, 64, 106), 4, 4);
    // The label band.
    QLinearGradient label(14, 0, 78, 0);
    label.setColorAt(0.0, QColor(0x8A, 0x4A, 0x10));
    label.setColorAt(0.35, QColor(0xF2, 0xB4, 0x3C));
    label.setColorAt(0.6, QColor(0xD9, 0x8A, 0x2B));
    label.setColorAt(1.0, QColor(0x6E, 0x38, 0x0C));
    p.setBrush(label);
    p.drawRect(QRectF(14, 32, 64, 66));
    QLinearGradient stripe(14, 0, 78, 0);
    stripe.setColorAt(0.0, QColor(0x4A, 0x10, 0x10));
    stripe.setColorAt(0.35, QColor(0xC8, 0x3A, 0x30));
    stripe.setColorAt(1.0, QColor(0x40, 0x0C, 0x0C));
    p.setBrush(stripe);
    p.drawRect(QRectF(14, 56, 64, 14));
    // Caps at both ends, a little wider than the can.
    QLinearGradient cap(10, 0, 82, 0);
    cap.setColorAt(0.0, QColor(0x2A, 0x2A, 0x2E));
    cap.setColorAt(0.35, QColor(0x8C, 0x8E, 0x94));
    cap.setColorAt(1.0, QColor(0x22, 0x22, 0x26));
    p.setBrush(cap);
    p.drawRoundedRect(QRectF(10, 8, 72, 10), 3, 3);
    p.drawRoundedRect(QRectF(10, 112, 72, 10), 3, 3);
    // The spool's knob.
    p.setBrush(QColor(0x30, 0x30, 0x34));
    p.drawRoundedRect(QRectF(36, 1, 20, 8), 2, 2);
}

// The application icon: the three filter colours over a dark tile.
void draw_app_icon(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x2E, 0x2E));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    const QColor filters[] = {QColor(0x26, 0xC6, 0xDA), QColor(0xEC, 0x40, 0x7A),
                              QColor(0xFD, 0xD8, 0x35)};
    const QPointF centres[] = {{24, 26}, {40, 26}, {32, 40}};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(filters[i]);
        p.drawEllipse(centres[i], 14, 14);
    }
}

// The image viewer's empty state, 800 x 600: an unexposed film frame between two rows of
// sprocket holes on the view's dark ground.
void draw_placeholder(QPainter& p) {
    p.fillRect(QRectF(0, 0, 800, 600), QColor(0x3A, 0x3A, 0x3A));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x46, 0x46, 0x46));
    p.drawRoundedRect(QRectF(100, 110, 600, 380), 10, 10);
    p.setBrush(QColor(0x34, 0x34, 0x34));
    for (double x = 120; x + 24 <= 690; x += 44) {
        p.drawRoundedRect(QRectF(x, 124, 24, 16), 4, 4);
        p.drawRoundedRect(QRectF(x, 460, 24, 16), 4, 4);
    }
    p.setBrush(QColor(0x50, 0x50, 0x50));
    p.drawRoundedRect(QRectF(140, 160, 520, 280), 6, 6);
    p.setPen(QPen(QColor(0x66, 0x66, 0x66), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(330, 255, 140, 90), 10, 10);
    p.drawEllipse(QPointF(400, 300), 28, 28);
}

struct Picture {
    const char* name;
    int width;
    int height;
    double design_width;  // the width the draw function works in
    void (*draw)(QPainter&);
};

const Picture PICTURES[] = {
    {"plus.png", 128, 128, DESIGN, draw_plus},
    {"minus.png", 128, 128, DESIGN, draw_minus},
    {"check.png", 128, 128, DESIGN, draw_check},
    {"check_stack.png", 128, 128, DESIGN, draw_check_stack},
    {"delete.png", 128, 128, DESIGN, draw_delete},
    {"save.png", 128, 128, DESIGN, draw_save},
    {"camera.png", 128, 128, DESIGN, draw_camera},
    {"scanner.png", 128, 128, DESIGN, draw_scanner},
    {"reset.png", 128, 128, DESIGN, draw_reset},
    {"rotate_left.png", 128, 128, DESIGN, draw_rotate_left},
    {"rotate_right.png", 128, 128, DESIGN, draw_rotate_right},
    {"horizontal_flip.png", 128, 128, DESIGN, draw_horizontal_flip},
    {"diverge.png", 128, 128, DESIGN, draw_diverge},
    {"gate.png", 128, 128, DESIGN, draw_gate},
    {"bug.png", 128, 128, DESIGN, draw_bug},
    {"scissors.png", 128, 128, DESIGN, draw_scissors},
    {"roll.png", 256, 128, 128.0, draw_roll},
    {"icon.png", 256, 256, DESIGN, draw_app_icon},
    {"film_canister.png", 168, 260, 84.0, draw_film_canister},
    {"placeholder.png", 800, 600, 800.0, draw_placeholder},
};

bool write_picture(const Picture& picture, const std::string& folder) {
    QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = picture.width / picture.design_width;
    painter.scale(scale, scale);
    picture.draw(painter);
    painter.end();
    const QString path = QString::fromStdString(folder + "/" + picture.name);
    const QString tmp = path + QStringLiteral(".tmp");
    if (!image.save(tmp, "PNG")) return false;
    return std::rename(tmp.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
}

// ---- The loading animation: an animated GIF (Qt reads GIF but does not write it) -----

// A ring of dots whose brightest dot walks round; drawn large, the viewer shows it at a
// tenth of its size, which smooths the GIF's hard transparency edge.
constexpr int SPINNER_SIZE = 480;
constexpr int SPINNER_FRAMES = 12;
constexpr int SPINNER_DELAY_CS = 8;  // hundredths of a second per frame

QImage spinner_frame(int step) {
    QImage image(SPINNER_SIZE, SPINNER_SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(SPINNER_SIZE / 2.0, SPINNER_SIZE / 2.0);
    for (int i = 0; i < SPINNER_FRAMES; ++i) {
        // The dot `step` is brightest; the ones behind it fade towards the ground.
        const int age = (step - i + SPINNER_FRAMES) % SPINNER_FRAMES;
        const int grey = 0xE6 - age * (0xE6 - 0x50) / (SPINNER_FRAMES - 1);
        p.setBrush(QColor(grey, grey, grey));
        p.drawEllipse(on_circle(centre, SPINNER_SIZE * 0.36, 90.0 - i * 360.0 / SPINNER_FRAMES),
                      SPINNER_SIZE * 0.07, SPINNER_SIZE * 0.07);
    }
    return image;
}

// Palette index 0 is transparent; index n (1..255) is the grey n, so a grey picture needs
// no colour search.
std::vector<std::uint8_t> grey_indices(const QImage& image) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            out.push_back(c.alpha() < 128 ? 0 : static_cast<std::uint8_t>(std::max(1, qGray(c.rgb()))));
        }
    return out;
}

// GIF's variable-width LZW: codes packed least significant bit first into sub-blocks of
// at most 255 bytes; the width grows once the table reaches the next power of two, and
// the table starts again when it is full.
class LzwWriter {
public:
    explicit LzwWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void encode(const std::vector<std::uint8_t>& indices) {
        out_.push_back(MIN_CODE_SIZE);
        reset();
        put(CLEAR);
        int current = indices.front();
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) | indices[i];
            const auto found = table_.find(key);
            if (found != table_.end()) {
                current = found->second;
                continue;
            }
            put(current);
            table_[key] = ++max_code_;
            if (max_code_ >= (1 << code_size_)) ++code_size_;
            if (max_code_ == 4095) {
                put(CLEAR);
                reset();
            }
            current = indices[i];
        }
        put(current);
        put(END);
        if (bit_count_ > 0) block_.push_back(static_cast<std::uint8_t>(bits_));
        flush_block();
        out_.push_back(0);  // block terminator
    }

private:
    static constexpr int MIN_CODE_SIZE = 8;
    static constexpr int CLEAR = 256;
    static constexpr int END = 257;

    void reset() {
        table_.clear();
        code_size_ = MIN_CODE_SIZE + 1;
        max_code_ = END;
    }
    void put(int code) {
        bits_ |= static_cast<std::uint32_t>(code) << bit_count_;
        bit_count_ += code_size_;
        while (bit_count_ >= 8) {
            block_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            bit_count_ -= 8;
            if (block_.size() == 255) flush_block();
        }
    }
    void flush_block() {
        if (block_.empty()) return;
        out_.push_back(static_cast<std::uint8_t>(block_.size()));
        out_.insert(out_.end(), block_.begin(), block_.end());
        block_.clear();
    }

    std::vector<std::uint8_t>& out_;
    std::vector<std::uint8_t> block_;
    std::unordered_map<std::uint32_t, int> table_;
    std::uint32_t bits_ = 0;
    int bit_count_ = 0;
    int code_size_ = MIN_CODE_SIZE + 1;
    int max_code_ = END;
};

void put_u16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

bool write_loading_gif(const std::string& folder) {
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(gif, SPINNER_SIZE);
    put_u16(gif, SPINNER_SIZE);
    gif.insert(gif.end(), {0xF7, 0, 0});  // global table of 256 colours
    for (int i = 0; i < 256; ++i) gif.insert(gif.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    // Loop for ever.
    const char* loop = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    gif.insert(gif.end(), loop, loop + 19);
    for (int step = 0; step < SPINNER_FRAMES; ++step) {
        // Graphic control: restore to the ground after each frame, index 0 transparent.
        gif.insert(gif.end(), {0x21, 0xF9, 0x04, 0x09});
        put_u16(gif, SPINNER_DELAY_CS);
        gif.insert(gif.end(), {0x00, 0x00, 0x2C, 0, 0, 0, 0});
        put_u16(gif, SPINNER_SIZE);
        put_u16(gif, SPINNER_SIZE);
        gif.push_back(0x00);
        LzwWriter(gif).encode(grey_indices(spinner_frame(step)));
    }
    gif.push_back(0x3B);

    const QString path = QString::fromStdString(folder + "/loading.gif");
    const QString tmp = path + QStringLiteral(".tmp");
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto size = static_cast<qint64>(gif.size());
    if (file.write(reinterpret_cast<const char*>(gif.data()), size) != size) return false;
    file.close();
    return std::rename(tmp.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Painting needs no window system: the offscreen platform serves every build machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int app_argc = 1;
    QGuiApplication app(app_argc, argv);
    for (const Picture& picture : PICTURES) {
        if (!write_picture(picture, argv[1])) {
            std::fprintf(stderr, "could not write %s\n", picture.name);
            return 1;
        }
    }
    if (!write_loading_gif(argv[1])) {
        std::fprintf(stderr, "could not write loading.gif\n");
        return 1;
    }
    return 0;
}
