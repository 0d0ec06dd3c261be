#pragma once

#include <QString>
#include <functional>

// Seam for the program's message boxes. By default a box is shown; when the
// program runs without a display (offscreen platform) the text goes to
// standard error instead. Tests install their own answerer.
class TCaixaMensagem
{
public:
    enum class TTipo { Erro, Aviso, Informacao, Pergunta };
    using TResponder = std::function<bool(TTipo ATipo, const QString &ATitulo, const QString &ATexto)>;

    // Shows the box; returns true for OK/Yes.
    static bool Mostrar(TTipo ATipo, const QString &ATexto);
    static void Erro(const QString &ATexto) { Mostrar(TTipo::Erro, ATexto); }

    static void DefinirResponder(TResponder AResponder);
    static bool SemTela();
};
