#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

// The hidden main form: opens the database at start-up, starts the scheduler
// and receives its notifications, and takes everything down at the end. It
// is never shown.
class TFrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget *AParent = nullptr);
    ~TFrmMain() override;

    // Start-up sequence; false when the database could not be opened (the
    // error was shown and the program must end with a non-zero code).
    bool FormCreate();
    // Shutdown sequence; runs once.
    void FormDestroy();

    // Receiver of the scheduler's notifications (main thread).
    void NotificacaoAgendador(const QString &ATipo, const QString &AMensagem);

    const QString &StatusAtual() const { return FStatusAtual; }

private:
    bool InicializarBanco();
    void ProcessarParametros();
    void AtualizarTooltip();

    bool FTrayAtivo = false;
    QString FStatusAtual;
    QIcon FIconeNormal;
    QIcon FIconeAlerta;
    bool FIniciado = false;
    bool FFinalizado = false;
};

extern TFrmMain *FrmMain;
