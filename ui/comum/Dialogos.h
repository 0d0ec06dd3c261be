#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QWidget;

// Seam for the pickers and for opening a file or address with the desktop's
// default program. Windows call these instead of QFileDialog and
// QDesktopServices, so tests can script what the "user" picks and see what
// the program asked to open.
//
// A filter is the list of pairs display name then pattern, all separated by
// "|" ("Executável|gbak|Todos|*"); patterns of one pair are separated by ";".
// An empty result means the dialog was cancelled.
class TDialogos
{
public:
    enum class TTipo { Pasta, AbrirArquivo, SalvarArquivo, AbrirComDesktop, Senha };

    struct TRegistro {
        TTipo Tipo;
        QString Titulo;
        QString Inicial;   // starting folder or proposed file name; the URL for AbrirComDesktop
        QString Filtro;
    };

    static QString EscolherPasta(QWidget *APai, const QString &ATitulo, const QString &AInicial);
    static QString AbrirArquivo(QWidget *APai, const QString &ATitulo, const QString &AInicial,
                                const QString &AFiltro);
    static QString SalvarArquivo(QWidget *APai, const QString &ATitulo, const QString &AInicial,
                                 const QString &AFiltro);
    // Asks for a password in a masked field (ATexto says what it opens);
    // empty when cancelled. Scripted, the answer is never recorded.
    static QString PedirSenha(QWidget *APai, const QString &ATitulo, const QString &ATexto);
    // Opens a file or address with the desktop's default program.
    static bool AbrirComDesktop(const QUrl &AUrl);

    // Converts "name|pattern|name|pattern" into Qt's "name (pattern)" list.
    static QString FiltroQt(const QString &AFiltro);

    // Test seam: while scripted, nothing is shown or opened; pickers return
    // the queued answers in order (an empty text = cancelled, also when the
    // queue is empty) and AbrirComDesktop returns true.
    static void AtivarRoteiro(bool AAtivo = true);
    static void ProximaResposta(const QString &ACaminho);
    static QList<TRegistro> Registros();
    static void LimparRoteiro();
};
