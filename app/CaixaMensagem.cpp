/*
 * Sends a message to the first outlet that applies: an installed answerer, standard error when Qt
 * runs on a platform without a screen, or a modal QMessageBox. Whichever takes it also decides the
 * bool that Mostrar returns.
 */
#include "app/CaixaMensagem.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {
TCaixaMensagem::TResponder GResponder;
}

void TCaixaMensagem::DefinirResponder(TResponder AResponder)
{
    // An empty function removes the answerer again, since Mostrar tests it before calling.
    GResponder = std::move(AResponder);
}

bool TCaixaMensagem::SemTela()
{
    return QGuiApplication::platformName() == QStringLiteral("offscreen") ||
           QGuiApplication::platformName() == QStringLiteral("minimal");
}

bool TCaixaMensagem::Mostrar(TTipo ATipo, const QString &ATexto)
{
    const QString Titulo = QStringLiteral("Lumivo Backup");
    if (GResponder)
        return GResponder(ATipo, Titulo, ATexto);
    if (SemTela()) {
        QString T = ATexto;
        // Message texts may carry CRLF line breaks; standard error gets plain LF.
        T.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fprintf(stderr, "%s\n", T.toUtf8().constData());
        std::fflush(stderr);
        // Without a display nobody can answer a question: the safe answer is no.
        return ATipo != TTipo::Pergunta;
    }
    switch (ATipo) {
    case TTipo::Erro:
        QMessageBox::critical(nullptr, Titulo, ATexto, QMessageBox::Ok);
        return true;
    case TTipo::Aviso:
        return QMessageBox::warning(nullptr, Titulo, ATexto, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    case TTipo::Informacao:
        QMessageBox::information(nullptr, Titulo, ATexto, QMessageBox::Ok);
        return true;
    case TTipo::Pergunta:
        return QMessageBox::question(nullptr, Titulo, ATexto, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    // Reached only with a value outside the four enumerators, as each case returns.
    return false;
}
