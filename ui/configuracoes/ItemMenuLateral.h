#pragma once

#include <QColor>
#include <QLabel>

// One entry of the configuration window's sidebar: a caption on a coloured
// panel with a hand cursor; it reports clicks and paints its own hover.
class TItemMenuLateral : public QLabel
{
    Q_OBJECT
public:
    TItemMenuLateral(const QString &ACaption, QWidget *AParent);

    void DefinirCor(const QColor &ACor);
    QColor Cor() const { return FCor; }
    void DefinirNegrito(bool ANegrito);

signals:
    void Clicado();

protected:
    void enterEvent(QEnterEvent *AEvento) override;
    void leaveEvent(QEvent *AEvento) override;
    void mouseReleaseEvent(QMouseEvent *AEvento) override;

private:
    QColor FCor;
};
