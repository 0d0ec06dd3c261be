#pragma once

#include <QList>
#include <QString>
#include <functional>

// Seam for the program's message boxes. By default a box is shown; when the
// program runs without a display (offscreen platform) the text goes to
// standard error instead.
//
// Tests script the answers: each box asked while answers are queued takes the
// next one (true = OK/Yes) without showing anything, and every box asked is
// recorded (kind, text, buttons) so a test can check what the user was shown.
// When the queue is empty a box is answered "yes/OK" for information, error and
// warning kinds and "no" for questions, and still recorded.
class TCaixaMensagem
{
public:
    enum class TTipo { Erro, Aviso, Informacao, Pergunta };
    enum class TBotoes { Ok, SimNao };
    using TResponder = std::function<bool(TTipo ATipo, const QString &ATitulo, const QString &ATexto)>;

    struct TRegistro {
        TTipo Tipo;
        QString Texto;
        TBotoes Botoes;
    };

    // Shows the box with the buttons of its kind; returns true for OK/Yes.
    static bool Mostrar(TTipo ATipo, const QString &ATexto);
    // The same with chosen buttons (a warning that asks Yes/No).
    static bool Mostrar(TTipo ATipo, const QString &ATexto, TBotoes ABotoes);
    static void Erro(const QString &ATexto) { Mostrar(TTipo::Erro, ATexto); }
    static void Aviso(const QString &ATexto) { Mostrar(TTipo::Aviso, ATexto); }
    static void Informacao(const QString &ATexto) { Mostrar(TTipo::Informacao, ATexto); }
    static bool Perguntar(const QString &ATexto) { return Mostrar(TTipo::Pergunta, ATexto); }
    // Buttons a box of that kind carries.
    static TBotoes BotoesDe(TTipo ATipo);

    // Replaces the whole behaviour (used by program-level hooks).
    static void DefinirResponder(TResponder AResponder);

    // Test seam: scripted answers and the record of the boxes asked. Turning
    // the script on also keeps unscripted boxes from being shown.
    static void AtivarRoteiro(bool AAtivo = true);
    static void ProximaResposta(bool AResposta);
    static QList<TRegistro> Registros();
    static void LimparRoteiro();

    static bool SemTela();
};
