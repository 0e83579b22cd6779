#include "AboutUIView.h"

#include "BrandPalette.h"
#include "BrandPanel.h"
#include "RuzeDerConfigurationManager.h"
#include "Resources.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A label on a capsule of the primary colour at opacity 0.12.
class CapsuleLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = BrandPalette::primary();
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Half the height gives fully rounded ends; a 34-pixel-high badge gets radius 17.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The painter must be ended before QLabel::paintEvent opens its own on the same widget,
        // since two active painters on one device are not allowed.
        painter.end();
        QLabel::paintEvent(event);
    }
};

QLabel* centredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps the strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Secondary text on the brand's light surface.
const QColor kSecondaryText(0x5f, 0x63, 0x68);

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

AboutUIView::AboutUIView(const QString& copyright, const QIcon& image, QWidget* parent)
    : QWidget(parent)
    , m_copyright(copyright)
{
    auto* stack = new QWidget;
    stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    // Fallback order: the given icon, the embedded About image, then the application icon.
    QIcon icon = image;
    if (icon.isNull())
        icon = Resources::aboutImage();
    if (icon.isNull())
        icon = Resources::applicationIcon();
    auto* imageLabel = new QLabel(stack);
    imageLabel->setObjectName(QStringLiteral("imageLabel"));
    imageLabel->setFixedSize(kImageSize, kImageSize);
    imageLabel->setAlignment(Qt::AlignCenter);
    // The pixmap is requested at the widget's device pixel ratio so the 110-pixel image stays
    // sharp on scaled screens.
    imageLabel->setPixmap(icon.pixmap(QSize(kImageSize, kImageSize), devicePixelRatioF()));
    column->addWidget(imageLabel, 0, Qt::AlignHCenter);

    auto* title = centredLabel(qtTrId("Velmora Vez Edova"), stack);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    setTextColour(title, BrandPalette::primary());
    column->addWidget(title);

    auto* description = centredLabel(
        qtTrId("Create, open, and work with CRM-linked documents directly from Velmora."), stack);
    description->setObjectName(QStringLiteral("descriptionLabel"));
    description->setWordWrap(true);
    // Wraps to the column's width and takes the height its lines need, never less.
    description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setTextColour(description, kSecondaryText);
    column->addWidget(description);

    const QString version = QString::fromLatin1(RuzeDerConfigurationManager::kVersion);
    auto* badge = new CapsuleLabel(stack);
    badge->setObjectName(QStringLiteral("versionBadge"));
    badge->setTextFormat(Qt::PlainText);
    // Both placeholders receive the same kVersion value.
    badge->setText(qtTrId("Version %1 (%2)").arg(version, version));
    // The margins widen the painted capsule beyond the text: 14 pixels on each side, 8 above and
    // below.
    badge->setContentsMargins(14, 8, 14, 8);
    QFont badgeFont = badge->font();
    badgeFont.setWeight(QFont::Medium);
    badge->setFont(badgeFont);
    setTextColour(badge, BrandPalette::primary());
    column->addWidget(badge, 0, Qt::AlignHCenter);

    // The stretch takes the spare height of the fixed-size column, pushing the notice to the
    // bottom.
    column->addStretch(1);

    auto* notice = centredLabel(m_copyright, stack);
    notice->setObjectName(QStringLiteral("copyrightLabel"));
    notice->setWordWrap(true);
    QFont noticeFont = notice->font();
    // The notice is drawn at 85 percent of the default point size.
    noticeFont.setPointSizeF(noticeFont.pointSizeF() * 0.85);
    notice->setFont(noticeFont);
    setTextColour(notice, kSecondaryText);
    column->addWidget(notice);

    // The panel takes the column as its content, and this widget is its parent.
    auto* panel = new BrandPanel(stack, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    // Matches the fixed size AboutPanelController gives its window.
    setFixedSize(kSize);
}
