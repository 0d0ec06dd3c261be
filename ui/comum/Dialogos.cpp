/*
 * Wraps the file, folder, password and open-with-desktop dialogs so that each can be answered by a
 * script instead of the user. Every dialog method first hands a record of its request to
 * Roteirizado and calls Qt only when that returns false. The script's answers form one queue
 * shared by all kinds of dialog, so they must be queued in the order the dialogs will be asked.
 */
#include "ui/comum/Dialogos.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMutex>
#include <QQueue>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
struct TRoteiro {
    QMutex Mutex;
    bool Ativo = false;
    QQueue<QString> Respostas;
    QList<TDialogos::TRegistro> Registros;
};

TRoteiro &Roteiro()
{
    static TRoteiro R;
    return R;
}

// True (and the answer in AResposta) when the call was scripted.
bool Roteirizado(const TDialogos::TRegistro &ARegistro, QString *AResposta)
{
    TRoteiro &R = Roteiro();
    QMutexLocker L(&R.Mutex);
    if (!R.Ativo)
        return false;
    // The request is recorded even when no answer is left, so a script that runs dry can still be
    // checked.
    R.Registros.append(ARegistro);
    // An empty queue answers with an empty string, the same value Qt's file and folder dialogs
    // return on cancel. Callers that pass null take nothing from the queue.
    if (AResposta)
        *AResposta = R.Respostas.isEmpty() ? QString() : R.Respostas.dequeue();
    return true;
}
} // namespace

QString TDialogos::FiltroQt(const QString &AFiltro)
{
    const QStringList Partes = AFiltro.split(u'|');
    QStringList Itens;
    // Parts go in pairs of name and patterns: "Zip|*.zip;*.7z|All|*.*" splits into four and
    // becomes "Zip (*.zip *.7z);;All (*.*)". A last name without patterns is dropped, and an empty
    // filter gives an empty result.
    for (qsizetype I = 0; I + 1 < Partes.size(); I += 2) {
        QString Padroes = Partes.at(I + 1);
        Padroes.replace(u';', u' ');
        // Passing both values to a single arg call replaces them in one pass, so a "%2" inside a
        // name is not taken for a placeholder.
        Itens << u"%1 (%2)"_s.arg(Partes.at(I), Padroes);
    }
    return Itens.join(u";;"_s);
}

QString TDialogos::EscolherPasta(QWidget *APai, const QString &ATitulo, const QString &AInicial)
{
    QString Resposta;
    if (Roteirizado({TTipo::Pasta, ATitulo, AInicial, QString()}, &Resposta))
        return Resposta;
    return QFileDialog::getExistingDirectory(APai, ATitulo, AInicial);
}

QString TDialogos::AbrirArquivo(QWidget *APai, const QString &ATitulo, const QString &AInicial,
                                const QString &AFiltro)
{
    QString Resposta;
    if (Roteirizado({TTipo::AbrirArquivo, ATitulo, AInicial, AFiltro}, &Resposta))
        return Resposta;
    return QFileDialog::getOpenFileName(APai, ATitulo, AInicial, FiltroQt(AFiltro));
}

QString TDialogos::SalvarArquivo(QWidget *APai, const QString &ATitulo, const QString &AInicial,
                                 const QString &AFiltro)
{
    QString Resposta;
    if (Roteirizado({TTipo::SalvarArquivo, ATitulo, AInicial, AFiltro}, &Resposta))
        return Resposta;
    return QFileDialog::getSaveFileName(APai, ATitulo, AInicial, FiltroQt(AFiltro));
}

QString TDialogos::PedirSenha(QWidget *APai, const QString &ATitulo, const QString &ATexto)
{
    QString Resposta;
    if (Roteirizado({TTipo::Senha, ATitulo, ATexto, QString()}, &Resposta))
        return Resposta;
    bool Ok = false;
    const QString Senha = QInputDialog::getText(APai, ATitulo, ATexto, QLineEdit::Password, QString(), &Ok);
    // Cancelling and confirming an empty password both return an empty string, so the caller
    // cannot tell them apart.
    return Ok ? Senha : QString();
}

bool TDialogos::AbrirComDesktop(const QUrl &AUrl)
{
    // A scripted call reports success without opening anything, and leaves the queued answers for
    // the dialogs that return text.
    if (Roteirizado({TTipo::AbrirComDesktop, QString(), AUrl.toString(), QString()}, nullptr))
        return true;
    return QDesktopServices::openUrl(AUrl);
}

void TDialogos::AtivarRoteiro(bool AAtivo)
{
    QMutexLocker L(&Roteiro().Mutex);
    Roteiro().Ativo = AAtivo;
}

void TDialogos::ProximaResposta(const QString &ACaminho)
{
    QMutexLocker L(&Roteiro().Mutex);
    Roteiro().Ativo = true;
    Roteiro().Respostas.enqueue(ACaminho);
}

QList<TDialogos::TRegistro> TDialogos::Registros()
{
    QMutexLocker L(&Roteiro().Mutex);
    // The copy is made while the lock is held, so the caller can walk the list while other
    // requests are being recorded.
    return Roteiro().Registros;
}

void TDialogos::LimparRoteiro()
{
    QMutexLocker L(&Roteiro().Mutex);
    // Ativo is left as it was, so clearing between two tests does not bring the real dialogs back.
    Roteiro().Respostas.clear();
    Roteiro().Registros.clear();
}
