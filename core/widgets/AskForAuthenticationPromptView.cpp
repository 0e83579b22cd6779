/*
 * Lays out the browser sign-in prompt's content as a vertical stack: a header with the image and
 * titles, the organisation block, a stretch, then the button row. textLabel builds each label with
 * a pixel font size and a palette colour. The organisation label follows the view model's
 * siteNameChanged signal. The two buttons only forward clicks to the callbacks the constructor
 * received.
 */
#include "AskForAuthenticationPromptView.h"

#include "AuthenticationPromptViewModel.h"
#include "BrandPalette.h"
#include "BrandPanel.h"
#include "Resources.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kImageSize = 60;

// The image "About" of the program's resources, else the application's icon.
QIcon promptImage()
{
    const QIcon about = Resources::aboutImage();
    // Falls back to the application icon when the About image is null.
    return about.isNull() ? Resources::applicationIcon() : about;
}

// Sizes are in the design's points, which are pixels at a scale of 1.
QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  const QString& objectName)
{
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // Plain text, so any markup in a name that comes from the server is shown literally instead of
    // rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QColor secondaryText()
{
    QColor color = QApplication::palette().color(QPalette::WindowText);
    // The window text colour at 60% opacity, so it follows the application palette.
    color.setAlphaF(0.6);
    return color;
}

} // namespace

AskForAuthenticationPromptView::AskForAuthenticationPromptView(AuthenticationPromptViewModel* viewModel,
                                                               std::function<void()> onContinue,
                                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_onContinue(std::move(onContinue))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("askForAuthenticationPromptView"));

    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("imageView"));
    image->setFixedSize(kImageSize, kImageSize);
    QIcon icon = promptImage();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    image->setPixmap(icon.pixmap(QSize(kImageSize, kImageSize)));
    image->setScaledContents(false);
    image->setAlignment(Qt::AlignCenter);

    //: Title of the browser sign-in prompt.
    auto* title = textLabel(qtTrId("Authenticate in browser"), 24, QFont::DemiBold, BrandPalette::primary(),
                            QStringLiteral("titleLabel"));
    // One line: the design's 24 points, smaller where this platform's fonts are wider than the room.
    title->setWordWrap(false);
    // The width left for the title: the view's width, minus the panel padding on both sides, the
    // image and the 16-pixel header spacing.
    const int titleRoom = kWidth - 2 * BrandPanel::kPadding - kImageSize - 16;
    QFont titleFont = title->font();
    // Shrinks the font one pixel at a time until the title fits, and stops at 16 pixels even if it
    // still does not fit.
    while (titleFont.pixelSize() > 16 && QFontMetrics(titleFont).horizontalAdvance(title->text()) > titleRoom)
        titleFont.setPixelSize(titleFont.pixelSize() - 1);
    title->setFont(titleFont);
    auto* subtitle = textLabel(qtTrId("Sign in securely to continue with Velmora Vez Edova."), 11, QFont::Normal,
                               secondaryText(), QStringLiteral("subtitleLabel"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(image, 0, Qt::AlignVCenter);
    header->addLayout(titles, 1);

    QColor captionColor = BrandPalette::primary();
    captionColor.setAlphaF(0.85);
    auto* caption = textLabel(qtTrId("Continue with"), 10, QFont::DemiBold, captionColor,
                              QStringLiteral("continueWithLabel"));
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    caption->setFont(captionFont);
    // The organisation comes from the server: plain text, never translated, two lines at most.
    m_siteName = textLabel(viewModel->siteName(), 15, QFont::DemiBold, BrandPalette::link(),
                           QStringLiteral("siteNameLabel"));
    // Caps the label at two lines of its own font; longer names are cut off at the bottom.
    m_siteName->setMaximumHeight(2 * m_siteName->fontMetrics().lineSpacing());
    // Later changes to the view model's name update the label directly.
    connect(viewModel, &AuthenticationPromptViewModel::siteNameChanged, m_siteName, &QLabel::setText);
    auto* note = textLabel(qtTrId("We’ll open your default browser and return here after authentication is complete."),
                           12, QFont::Normal, secondaryText(), QStringLiteral("noteLabel"));
    auto* organisation = new QVBoxLayout;
    organisation->setSpacing(8);
    organisation->addWidget(caption);
    organisation->addWidget(m_siteName);
    organisation->addWidget(note);

    m_cancel = new QPushButton(qtTrId("Cancel"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Only Continue is the default button, so Return presses it; Cancel never takes the default.
    m_cancel->setAutoDefault(false);
    m_continue = new QPushButton(qtTrId("Continue in Browser"));
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setDefault(true);
    QPalette filled = m_continue->palette();
    filled.setColor(QPalette::Button, BrandPalette::primary());
    filled.setColor(QPalette::ButtonText, Qt::white);
    m_continue->setPalette(filled);
    // The style sheet applies the same brand colour, plus a borderless rounded shape, to this
    // button only, selected by its object name.
    m_continue->setStyleSheet(QStringLiteral("QPushButton#continueButton { background-color: %1; color: white; "
                                             "border: none; border-radius: 6px; padding: 5px 14px; }")
                                  .arg(BrandPalette::primary().name()));
    // Empty callbacks are skipped, so the buttons of a view made without them do nothing.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    connect(m_continue, &QPushButton::clicked, this, [this] {
        if (m_onContinue)
            m_onContinue();
    });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    stack->addLayout(header);
    stack->addLayout(organisation);
    // The stretch takes the spare height, which keeps the buttons at the bottom.
    stack->addStretch(1);
    stack->addLayout(buttons);
}
