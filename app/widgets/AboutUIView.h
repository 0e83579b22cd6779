#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;

// The content of the About panel inside a brand panel of 360 x 340: the "About" image (else the
// application's icon) at 110 x 110, the title, a description that wraps and is shown whole, the
// version badge and the legal notice `copyright` at the bottom.
class AboutUIView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{360, 340};
    static constexpr int kImageSize = 110;

    // `image` null: the embedded "About" image, else the application icon.
    explicit AboutUIView(const QString& copyright, const QIcon& image = QIcon(), QWidget* parent = nullptr);

    QString copyright() const { return m_copyright; }

private:
    QString m_copyright;
};
