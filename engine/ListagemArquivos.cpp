/*
 * Lists the files of a folder tree whose names fit a wildcard pattern. TPadrao turns the pattern
 * into pieces once and throws on a bad one; Listar does this before it looks at the folder, so a
 * bad pattern is reported even when the folder is missing too. ListarPasta then walks the tree
 * with that one object and appends to one shared list, while the public Casa builds the pattern
 * anew on each call.
 */
#include "engine/ListagemArquivos.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A pattern checked and split into pieces once, then matched against many names.
class TPadrao
{
public:
    explicit TPadrao(const QString &APadrao)
    {
        const auto Invalido = [&] {
            return EErroArquivo(u"Padrão de arquivo inválido: \"%1\""_s.arg(APadrao));
        };
        if (APadrao.isEmpty())
            throw Invalido();
        for (const QChar C : APadrao)
            if (C.unicode() < 0x20 || u"/\\<>|\":"_s.contains(C))
                throw Invalido();
        FTodos = APadrao == u"*.*"_s;
        for (qsizetype I = 0; I < APadrao.size(); ++I) {
            const QChar C = APadrao[I];
            TPeca P;
            if (C == u'*') {
                // A run of stars matches the same as one star, so "a**b" becomes three pieces: a,
                // star, b.
                if (!FPecas.empty() && FPecas.back().Tipo == TTipo::Estrela)
                    continue;
                P.Tipo = TTipo::Estrela;
            } else if (C == u'?') {
                P.Tipo = TTipo::Qualquer;
            } else if (C == u'[') {
                P.Tipo = TTipo::Conjunto;
                qsizetype J = I + 1;
                if (J < APadrao.size() && (APadrao[J] == u'!' || APadrao[J] == u'^')) {
                    P.Negado = true;
                    ++J;
                }
                const qsizetype Inicio = J;
                for (; J < APadrao.size(); ++J) {
                    // A ] closes the set only after a first member: in "[]a]" Inicio is 1, so the
                    // ] there is a member and the one at index 3 closes.
                    if (APadrao[J] == u']' && J > Inicio)
                        break;
                    // A dash makes a range only with a member after it: "[a-z]" is one range,
                    // while "[a-]" holds the two single members a and dash.
                    if (J + 2 < APadrao.size() && APadrao[J + 1] == u'-' && APadrao[J + 2] != u']') {
                        P.Faixas.push_back({APadrao[J], APadrao[J + 2]});
                        J += 2;
                    } else {
                        P.Faixas.push_back({APadrao[J], APadrao[J]});
                    }
                }
                if (J >= APadrao.size())
                    throw Invalido();
                I = J;
            } else {
                P.Tipo = TTipo::Letra;
                P.Letra = C.toCaseFolded();
            }
            FPecas.push_back(std::move(P));
        }
    }

    bool Casa(const QString &ANome) const
    {
        // The pieces of "*.*" would demand a dot, so this shortcut is what lets a name like README
        // through.
        if (FTodos)
            return true;
        // Greedy matching that goes back to the last "*" on a mismatch.
        const qsizetype N = ANome.size();
        const auto M = qsizetype(FPecas.size());
        qsizetype I = 0, J = 0, Estrela = -1, Retorno = 0;
        while (I < N) {
            if (J < M && FPecas[size_t(J)].Tipo == TTipo::Estrela) {
                Estrela = J++;
                Retorno = I;
            } else if (J < M && Aceita(FPecas[size_t(J)], ANome[I])) {
                ++I;
                ++J;
            } else if (Estrela >= 0) {
                // Lets the last star take one more character and tries again behind it. With "*ab"
                // and "aab", b fails at index 1, Retorno becomes 1, and "ab" then matches from
                // there.
                J = Estrela + 1;
                I = ++Retorno;
            } else {
                return false;
            }
        }
        // The name is used up, and stars left over may match nothing, so "a*" fits "a".
        while (J < M && FPecas[size_t(J)].Tipo == TTipo::Estrela)
            ++J;
        return J == M;
    }

private:
    enum class TTipo { Letra, Qualquer, Estrela, Conjunto };
    struct TFaixa
    {
        QChar De, Ate;
    };
    // Letra, already case-folded, serves only TTipo::Letra; Negado and Faixas serve only
    // TTipo::Conjunto, where a single member is a range with equal ends.
    struct TPeca
    {
        TTipo Tipo = TTipo::Letra;
        QChar Letra;
        bool Negado = false;
        std::vector<TFaixa> Faixas;
    };

    static bool NaFaixa(QChar AC, const TFaixa &AF) { return AC >= AF.De && AC <= AF.Ate; }

    static bool Aceita(const TPeca &AP, QChar AC)
    {
        switch (AP.Tipo) {
        case TTipo::Letra:
            return AC.toCaseFolded() == AP.Letra;
        case TTipo::Qualquer:
            return true;
        case TTipo::Estrela:
            return false;
        case TTipo::Conjunto:
            break;
        }
        // Trying the lower and upper forms as well makes "[a-c]" take B. Negation applies to the
        // joint result, so "[!a-c]" refuses B.
        const QChar Formas[] = {AC, AC.toLower(), AC.toUpper()};
        bool Dentro = false;
        for (const TFaixa &F : AP.Faixas)
            for (const QChar C : Formas)
                Dentro = Dentro || NaFaixa(C, F);
        return Dentro != AP.Negado;
    }

    bool FTodos = false;
    std::vector<TPeca> FPecas;
};

void ListarPasta(const QString &APasta, const TPadrao &APadrao, bool ASubpastas, QStringList &ALista)
{
    QFileInfoList Itens = QDir(APasta).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    // Sorted by name (case ignored, then exact) so that every run, and every
    // file system, gives the same order.
    std::sort(Itens.begin(), Itens.end(), [](const QFileInfo &A, const QFileInfo &B) {
        const int C = A.fileName().compare(B.fileName(), Qt::CaseInsensitive);
        return C != 0 ? C < 0 : A.fileName() < B.fileName();
    });
    for (const QFileInfo &Item : std::as_const(Itens)) {
        if (Item.isDir()) {
            // Skipping links also keeps a link to a parent folder from sending the recursion round
            // in circles.
            if (ASubpastas && !Item.isSymLink())
                ListarPasta(Item.filePath(), APadrao, ASubpastas, ALista);
        } else if (APadrao.Casa(Item.fileName())) {
            ALista.append(Item.filePath());
        }
    }
}

} // namespace

QStringList TListagemArquivos::Listar(const QString &APasta, const QString &APadrao, bool ASubpastas)
{
    const TPadrao Padrao(APadrao);
    const QFileInfo Pasta(APasta);
    if (!Pasta.isDir())
        throw EErroArquivo(u"Pasta não encontrada: \"%1\""_s.arg(APasta));
    QStringList Lista;
    // Starting from the absolute path makes the listed paths absolute, even when APasta is
    // relative.
    ListarPasta(Pasta.absoluteFilePath(), Padrao, ASubpastas, Lista);
    return Lista;
}

bool TListagemArquivos::Casa(const QString &ANome, const QString &APadrao)
{
    return TPadrao(APadrao).Casa(ANome);
}
