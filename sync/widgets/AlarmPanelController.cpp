/*
 * The alarm toaster panel, built from an alarm task, handles that alarm's three buttons. forTask
 * makes a controller only for alarm tasks, and setTask stores the task and rebuilds the view.
 * Rebuilding turns the alarm record into a presentation, lays out a badge, a time pill, the title,
 * an optional detail and metadata rows, and the buttons on a branded card, then sizes the panel to
 * fit. View opens the appointment's deep link through a replaceable, process-wide handler and then
 * ends the alarm; Remind postpones it and hides the toaster; Dismiss ends it through the task
 * manager.
 */
#include "AlarmPanelController.h"

#include "BrandPalette.h"
#include "BrandedToasterCard.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "TAAlarmTask.h"
#include "TATaskManager.h"
#include "TaskPresenter.h"
#include "TasksLog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kPrimaryText(0x1d, 0x1d, 0x1f);
const QColor kSecondaryText(0x6e, 0x6e, 0x73);

// A function-local static gives one handler to every panel; it is created empty on first use and
// stays empty until setDeepLinkHandler sets it.
AlarmPanelController::DeepLinkHandler& deepLinkHandler()
{
    static AlarmPanelController::DeepLinkHandler handler;
    return handler;
}

void openDeepLink(const QString& link, const QVariantMap& site)
{
    // An empty std::function tests false, so the communication center opens the link unless a
    // handler was set.
    if (deepLinkHandler()) {
        deepLinkHandler()(link, site);
        return;
    }
    // Checks the site's ticket (the event loop turns meanwhile) and opens the signed-in page.
    std::ignore = RuzeDerCommunicationCenter::sharedCommunicationCenter().handleVLProtocolURL(link, site);
}

// The calendar symbol, white, on a 42 x 42 square of radius 14 in the primary colour.
class SymbolBadge : public QWidget {
public:
    SymbolBadge()
    {
        setFixedSize(42, 42);
        setObjectName(QStringLiteral("alarmIcon"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        // The 20 x 20 symbol at (11, 11) leaves 11 on each side of the 42 square, so it sits
        // centred.
        square.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(square, BrandPalette::primary());
        const QRect symbol(11, 11, 20, 20);
        QIcon(QStringLiteral(":/images/AlarmCalendarClock.svg")).paint(&painter, symbol);
    }
};

// Widths of the texts on the 340 wide card (20 padding each side): the title beside the 42 wide icon
// and 14 of spacing, the detail line across the card, the metadata values beside their 14 wide
// symbols and 8 of spacing.
constexpr int kContentWidth = 340 - 2 * 20;
// With a content width of 300, the title gets 300 - 42 - 14 = 244 and metadata values get 300 - 14
// - 8 = 278.
constexpr int kTitleWidth = kContentWidth - 42 - 14;
constexpr int kMetadataWidth = kContentWidth - 14 - 8;

QLabel* textLabel(const QString& text, const QString& name, int maximumLines, const QFont& font, const QColor& colour,
                  int width)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Alarm texts come from the server.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // The card's width is fixed, so each text's width is known: it gets the height of its wrapped
    // lines, at most `maximumLines` of them.
    const QFontMetrics metrics(font);
    // The very tall rectangle keeps the measured height from being clipped. A title that wraps to
    // 6 lines, with 4 allowed, gets 4 line spacings, and the rest is cut off.
    const int wrapped = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    label->setFixedHeight(std::min(wrapped, metrics.lineSpacing() * maximumLines));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

QFont fontOf(qreal pointSize, QFont::Weight weight)
{
    QFont font;
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QWidget* metadataRow(const QString& symbol, const QString& value, const QString& name)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    // A 12 pixel symbol sits in a 14 wide column and is aligned to the top, so it faces the first
    // line of a wrapped value.
    icon->setPixmap(QIcon(symbol).pixmap(12, 12));
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textLabel(value, name, 2, fontOf(10, QFont::Normal), kSecondaryText, kMetadataWidth), 1);
    return row;
}

} // namespace

AlarmPanelController::AlarmPanelController(QObject* parent)
    : SwiftUIToasterPanelController(kSize, parent)
{
    // Building with no task uses an empty alarm, so the panel has its buttons even before setTask.
    window()->setObjectName(QStringLiteral("AlarmPanel"));
    rebuildView();
}

AlarmPanelController::~AlarmPanelController() = default;

SwiftUIToasterPanelController* AlarmPanelController::forTask(const std::shared_ptr<TATask>& task)
{
    // The cast gives null for a null task or any task that is not a TAAlarmTask.
    const auto alarmTask = std::dynamic_pointer_cast<TAAlarmTask>(task);
    if (!alarmTask)
        return nullptr;
    auto* controller = new AlarmPanelController;
    controller->setTask(alarmTask);
    return controller;
}

void AlarmPanelController::setDeepLinkHandler(DeepLinkHandler handler)
{
    deepLinkHandler() = std::move(handler);
}

void AlarmPanelController::setTask(const std::shared_ptr<TAAlarmTask>& task)
{
    m_task = task;
    // A null task clears m_task but keeps the old view; every action then returns at once.
    if (task)
        rebuildView();
}

void AlarmPanelController::rebuildView()
{
    // Each rebuild makes new widgets and a new card, and it repoints the three button members at
    // the new buttons.
    m_presentation = AlarmToasterPresentation::fromAlarm(m_task ? m_task->alarmDict() : std::nullopt);

    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new SymbolBadge, 0, Qt::AlignTop);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(8);
    auto* pill = new QLabel(m_presentation.startTime);
    pill->setObjectName(QStringLiteral("startTimeLabel"));
    pill->setTextFormat(Qt::PlainText);
    pill->setFont(fontOf(9, QFont::DemiBold));
    const QColor primary = BrandPalette::primary();
    // The pill's text uses the primary colour, and its background uses the same colour at alpha 31
    // of 255.
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 31); border-radius: 11px;"
                                       " padding: 5px 10px; }")
                            .arg(primary.name())
                            .arg(primary.red())
                            .arg(primary.green())
                            .arg(primary.blue()));
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerText->addWidget(pill, 0, Qt::AlignLeft);
    headerText->addWidget(textLabel(m_presentation.title, QStringLiteral("titleLabel"), 4,
                                    fontOf(12, QFont::DemiBold), kPrimaryText, kTitleWidth));
    header->addLayout(headerText, 1);
    stack->addLayout(header);

    // Missing detail, contact or location fields add no widget at all; the metadata block exists
    // only when one of the last two is present.
    if (m_presentation.detail)
        stack->addWidget(textLabel(*m_presentation.detail, QStringLiteral("detailLabel"), 2, fontOf(10, QFont::Normal),
                                   kPrimaryText, kContentWidth));

    if (m_presentation.contactName || m_presentation.location) {
        auto* metadata = new QVBoxLayout;
        metadata->setSpacing(8);
        if (m_presentation.contactName)
            metadata->addWidget(metadataRow(QStringLiteral(":/images/AlarmPerson.svg"), *m_presentation.contactName,
                                            QStringLiteral("contactLabel")));
        if (m_presentation.location)
            metadata->addWidget(metadataRow(QStringLiteral(":/images/AlarmLocation.svg"), *m_presentation.location,
                                            QStringLiteral("locationLabel")));
        stack->addLayout(metadata);
    }

    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    m_viewButton = new QPushButton(qtTrId("View appointment"));
    m_viewButton->setObjectName(QStringLiteral("viewButton"));
    m_viewButton->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                               " border-radius: 6px; padding: 6px 14px; font-weight: 600; }"
                                               " QPushButton:disabled { background: #8fb3b0; }")
                                    .arg(primary.name()));
    actions->addWidget(m_viewButton, 0, Qt::AlignLeft);
    auto* laterRow = new QHBoxLayout;
    laterRow->setSpacing(10);
    m_remindButton = new QPushButton(qtTrId("Remind me in 5 min"));
    m_remindButton->setObjectName(QStringLiteral("remindButton"));
    m_remindButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                                 " border-radius: 6px; padding: 6px 12px; }")
                                      .arg(kPrimaryText.name(), BrandPalette::border().darker(115).name()));
    m_dismissButton = new QPushButton(qtTrId("Dismiss"));
    m_dismissButton->setObjectName(QStringLiteral("dismissButton"));
    m_dismissButton->setFlat(true);
    m_dismissButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 8px; }")
                                       .arg(kSecondaryText.name()));
    laterRow->addWidget(m_remindButton);
    laterRow->addWidget(m_dismissButton);
    laterRow->addStretch(1);
    actions->addLayout(laterRow);
    stack->addLayout(actions);

    // The buttons call back only while this controller exists.
    const QPointer<AlarmPanelController> self(this);
    connect(m_viewButton, &QPushButton::clicked, this, [self] { if (self) self->viewAppointmentAction(); });
    connect(m_remindButton, &QPushButton::clicked, this, [self] { if (self) self->postponeAlarmAction(); });
    connect(m_dismissButton, &QPushButton::clicked, this, [self] { if (self) self->dismissAlarmToasterAction(); });

    auto* card = new BrandedToasterCard(content);
    setRootView(card);
    // 340 wide; as high as the wrapped texts need, at least 220.
    QWidget* panel = window();
    panel->setFixedWidth(kSize.width());
    // Activating the layout first makes minimumSizeHint reflect the new content. A card that needs
    // 260 gets 260, and one that needs 180 gets the 220 minimum.
    panel->layout()->activate();
    panel->setFixedHeight(std::max(kSize.height(), panel->minimumSizeHint().height()));
}

void AlarmPanelController::endAlarm(const std::shared_ptr<TAAlarmTask>& task)
{
    // Remembered, so that the server's next report of the same alarm does not bring it back.
    TATaskManager::sharedTaskManager().alarmEndedByUser(task);
}

void AlarmPanelController::viewAppointmentAction()
{
    if (!m_task)
        return;
    // Without an alarm record, nothing is opened and the alarm is not ended.
    const std::optional<QVariantMap> alarm = m_task->alarmDict();
    if (!alarm)
        return;
    // The local shared_ptr keeps the task alive across the event loop turn, even if the controller
    // or m_task goes away meanwhile.
    const std::shared_ptr<TAAlarmTask> task = m_task;
    // If no site is found for the task's URL, or the alarm has no link, nothing opens, but the
    // alarm is still ended below.
    const QString sitename = RuzeDerConfigurationManager::siteNameForURL(task->taskURL());
    const QVariantMap site = sitename.isEmpty()
        ? QVariantMap()
        : RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
    const std::optional<QString> link = AlarmToasterPresentation::appointmentLink(*alarm);
    if (!site.isEmpty() && link) {
        // The ticket check turns the event loop: a second click must not open the link twice.
        const QPointer<AlarmPanelController> self(this);
        m_viewButton->setEnabled(false);
        openDeepLink(*link, site);
        // The controller may be destroyed while the ticket check runs; the button is touched again
        // only if it still exists.
        if (self)
            m_viewButton->setEnabled(true);
    }
    // endAlarm is static and takes the local copy, so it needs no live controller.
    endAlarm(task);
}

void AlarmPanelController::postponeAlarmAction()
{
    if (!m_task)
        return;
    // This snoozes the alarm for 300 seconds, then hides this panel and asks the presenter to drop
    // the toaster by task id.
    m_task->postponeAlarmtime(kRemindLaterSeconds);
    hidePanel();
    TaskPresenter::instance()->hideToaster(m_task->taskID());
}

void AlarmPanelController::dismissAlarmToasterAction()
{
    // Unlike Remind, this hides nothing itself; it only ends the alarm.
    if (m_task)
        endAlarm(m_task);
}
