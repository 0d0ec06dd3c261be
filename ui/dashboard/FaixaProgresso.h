#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The strip that shows the run in progress on the dashboard: the engine's
// current message and percent, the time since the run began and the button
// that cancels it. It follows the run relay (main thread) and shows itself
// while a run is going.
class TFaixaProgresso : public QWidget
{
    Q_OBJECT
public:
    explicit TFaixaProgresso(QWidget *AParent = nullptr);

    QString Mensagem() const;
    int Percentual() const;
    QString Decorrido() const;

    // Elapsed milliseconds as "mm:ss" (or "h:mm:ss" from one hour on).
    static QString FormatarDecorrido(qint64 AMs);

signals:
    // The run began (the strip is about to show) or ended (it is hidden).
    void VisibilidadeMudou(bool AVisivel);
    // The user asked for the cancellation and confirmed it.
    void CancelamentoPedido();

private slots:
    void btnCancelarClick();

private:
    void AoIniciar();
    void AoProgredir(const QString &AMensagem, int APercentual);
    void AoTerminar();
    void AtualizarDecorrido();

    QLabel *lblMensagem = nullptr;
    QProgressBar *pbProgresso = nullptr;
    QLabel *lblPercentual = nullptr;
    QLabel *lblDecorrido = nullptr;
    QPushButton *btnCancelar = nullptr;
    QTimer FRelogio;
};
