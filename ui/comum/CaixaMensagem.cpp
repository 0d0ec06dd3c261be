/*
 * Sends every message box through one function, Mostrar, which tries four outlets in a fixed
 * order: the active script, the installed responder, standard error when there is no display, and
 * last a real modal box. The script state is shared by the whole process and guarded by its own
 * mutex, while the responder is a plain global outside that lock.
 */
#include "ui/comum/CaixaMensagem.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QMutex>
#include <QQueue>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
TCaixaMensagem::TResponder GResponder;

struct TRoteiro {
    QMutex Mutex;
    bool Ativo = false;
    QQueue<bool> Respostas;
    QList<TCaixaMensagem::TRegistro> Registros;
};

TRoteiro &Roteiro()
{
    static TRoteiro R;
    return R;
}
} // namespace

void TCaixaMensagem::DefinirResponder(TResponder AResponder)
{
    GResponder = std::move(AResponder);
}

void TCaixaMensagem::AtivarRoteiro(bool AAtivo)
{
    QMutexLocker L(&Roteiro().Mutex);
    Roteiro().Ativo = AAtivo;
}

void TCaixaMensagem::ProximaResposta(bool AResposta)
{
    QMutexLocker L(&Roteiro().Mutex);
    // Queuing an answer also switches the script on, so a test need not call AtivarRoteiro first.
    Roteiro().Ativo = true;
    Roteiro().Respostas.enqueue(AResposta);
}

QList<TCaixaMensagem::TRegistro> TCaixaMensagem::Registros()
{
    QMutexLocker L(&Roteiro().Mutex);
    return Roteiro().Registros;
}

void TCaixaMensagem::LimparRoteiro()
{
    // Only the queue and the record are emptied; Ativo keeps its value, so a script that was on
    // goes on suppressing boxes until AtivarRoteiro(false).
    QMutexLocker L(&Roteiro().Mutex);
    Roteiro().Respostas.clear();
    Roteiro().Registros.clear();
}

TCaixaMensagem::TBotoes TCaixaMensagem::BotoesDe(TTipo ATipo)
{
    return ATipo == TTipo::Pergunta ? TBotoes::SimNao : TBotoes::Ok;
}

bool TCaixaMensagem::SemTela()
{
    return QGuiApplication::platformName() == u"offscreen"_s || QGuiApplication::platformName() == u"minimal"_s;
}

bool TCaixaMensagem::Mostrar(TTipo ATipo, const QString &ATexto)
{
    return Mostrar(ATipo, ATexto, BotoesDe(ATipo));
}

bool TCaixaMensagem::Mostrar(TTipo ATipo, const QString &ATexto, TBotoes ABotoes)
{
    // The buttons, not the kind, decide the default answer: a warning asked with SimNao defaults
    // to false, like a question.
    const bool Pergunta = ABotoes == TBotoes::SimNao;
    {
        TRoteiro &R = Roteiro();
        // The inner block releases the mutex before the responder or a modal box runs, so either
        // may lead to another Mostrar call without deadlock.
        QMutexLocker L(&R.Mutex);
        if (R.Ativo) {
            R.Registros.append({ATipo, ATexto, ABotoes});
            // A queued answer goes to whichever box comes next, even one with only OK. With just
            // false queued, a first warning returns false, a second returns true, and a question
            // after them returns false.
            if (!R.Respostas.isEmpty())
                return R.Respostas.dequeue();
            return !Pergunta;
        }
    }
    const QString Titulo = u"Lumivo Backup"_s;
    if (GResponder)
        return GResponder(ATipo, Titulo, ATexto);
    if (SemTela()) {
        QString T = ATexto;
        T.replace(u"\r\n"_s, u"\n"_s);
        std::fprintf(stderr, "%s\n", T.toUtf8().constData());
        std::fflush(stderr);
        // Without a display nobody can answer a question: the safe answer is no.
        return !Pergunta;
    }
    if (Pergunta) {
        const QMessageBox::StandardButtons Botoes = QMessageBox::Yes | QMessageBox::No;
        // Closing the box without choosing Yes counts as no, since only Yes gives true.
        QMessageBox::StandardButton R = QMessageBox::No;
        switch (ATipo) {
        case TTipo::Erro: R = QMessageBox::critical(nullptr, Titulo, ATexto, Botoes); break;
        case TTipo::Aviso: R = QMessageBox::warning(nullptr, Titulo, ATexto, Botoes); break;
        case TTipo::Informacao: R = QMessageBox::information(nullptr, Titulo, ATexto, Botoes); break;
        case TTipo::Pergunta: R = QMessageBox::question(nullptr, Titulo, ATexto, Botoes); break;
        }
        return R == QMessageBox::Yes;
    }
    switch (ATipo) {
    case TTipo::Erro:
        QMessageBox::critical(nullptr, Titulo, ATexto, QMessageBox::Ok);
        return true;
    case TTipo::Aviso:
        QMessageBox::warning(nullptr, Titulo, ATexto, QMessageBox::Ok);
        return true;
    case TTipo::Informacao:
        QMessageBox::information(nullptr, Titulo, ATexto, QMessageBox::Ok);
        return true;
    // Reached when a question is asked with TBotoes::Ok: it still offers Yes and No, and returns
    // the choice.
    case TTipo::Pergunta:
        return QMessageBox::question(nullptr, Titulo, ATexto, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    return false;
}
