/*
 * Lists the files of a folder, and of its subfolders when asked, whose names match a wildcard
 * pattern. TPadrao splits the pattern into pieces once and tests names against them, while
 * TListagem walks the folders, adds matches to the caller's list and records what it leaves out as
 * warnings. Links to folders wait in a queue until the real folders are done, and one set of
 * folder identities keeps a folder from being listed twice. The filter functions cut typed text
 * into patterns and check each by building a TPadrao from it.
 */
#include "engine/arquivos/ListagemArquivos.h"

#include "engine/arquivos/NomeBruto.h"
#include "engine/arquivos/PastaSistema.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A pattern checked and split into pieces once, then matched against many names.
class TPadrao
{
public:
    // Throws on an invalid pattern, so matching needs no checks of its own.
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
        // Taken piece by piece, "*.*" would demand a dot and miss a name such as "README".
        FTodos = APadrao == u"*.*"_s;
        for (qsizetype I = 0; I < APadrao.size(); ++I) {
            const QChar C = APadrao[I];
            TPeca P;
            if (C == u'*') {
                // A run of stars becomes one piece: "a**b" gives the same three pieces as "a*b".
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
                // A "]" at this position is a member and not the end, so "[]a]" holds "]" and "a".
                const qsizetype Inicio = J;
                for (; J < APadrao.size(); ++J) {
                    if (APadrao[J] == u']' && J > Inicio)
                        break;
                    // A "-" makes a range only with a character on both sides: "[a-z]" is one
                    // range, while "[a-]" holds the two members "a" and "-".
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
                // Folded once here, so that Aceita has only the name's character left to fold.
                P.Letra = C.toCaseFolded();
            }
            FPecas.push_back(std::move(P));
        }
    }

    // Walks the name and the pieces side by side. On a mismatch the last star takes one more
    // character and matching resumes right after that star. With "*ab" and "aab", the star first
    // takes nothing, "a" fits and "b" fails on the second "a"; the star then takes the first "a"
    // and "ab" fits the rest.
    bool Casa(const QString &ANome) const
    {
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
                J = Estrela + 1;
                I = ++Retorno;
            } else {
                return false;
            }
        }
        // The name is used up here. Stars may match nothing, so "a*" accepts "a", but another kind
        // of piece left over means no match.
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
    struct TPeca
    {
        TTipo Tipo = TTipo::Letra;
        QChar Letra;
        bool Negado = false;
        std::vector<TFaixa> Faixas;
    };

    static bool NaFaixa(QChar AC, const TFaixa &AF) { return AC >= AF.De && AC <= AF.Ate; }

    // Tests one character against one piece. A star is refused because Casa handles it before
    // asking here.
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
        // Trying three forms makes the set ignore case: "B" is in "[a-z]" through "b". The
        // negation applies to the combined result, so "[!a-z]" refuses "B" as well.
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

// One listing: the folders already entered and the links to folders still
// to follow.
class TListagem
{
public:
    TListagem(const TPadrao &APadrao, bool ASubpastas, TListaArquivos &ALista, std::vector<TAvisoListagem> *AAvisos)
        : FPadrao(APadrao), FSubpastas(ASubpastas), FLista(ALista), FAvisos(AAvisos) {}

    // The root is marked before it is read, so a link that leads back to it is recognised. Only
    // the root's own read failure reaches the caller as an exception; later folders give a
    // warning.
    void Executar(const QString &ARaiz)
    {
        const TPastaSistema::TIdentidade Id = TPastaSistema::Identidade(ARaiz);
        Marcar(Id);
        Pasta(ARaiz, {Id}, true);
        // Links last: a folder reached both by its own path and through a
        // link keeps its own name. Following one may queue more.
        for (size_t I = 0; I < FLinks.size(); ++I) {
            // A copy, because Pasta may append to FLinks and move its elements while this link is
            // still in use.
            const TLink L = FLinks[I];
            // This test has to come before Marcar: an ancestor is already marked too, and a loop
            // would otherwise be reported as a mere repeat.
            if (std::find(L.Ancestrais.cbegin(), L.Ancestrais.cend(), L.Id) != L.Ancestrais.cend()) {
                Avisar(TAvisoListagem::TTipo::LacoDeLinks, L.Caminho);
            } else if (!Marcar(L.Id)) {
                Avisar(TAvisoListagem::TTipo::PastaRepetida, L.Caminho);
            } else {
                std::vector<TPastaSistema::TIdentidade> Ancestrais = L.Ancestrais;
                Ancestrais.push_back(L.Id);
                Pasta(L.Caminho, std::move(Ancestrais), false);
            }
        }
    }

private:
    struct TLink
    {
        QString Caminho;
        TPastaSistema::TIdentidade Id;
        std::vector<TPastaSistema::TIdentidade> Ancestrais; // real folders that contain the link
    };

    // Records a folder as listed; false when it already was.
    bool Marcar(const TPastaSistema::TIdentidade &AId)
    {
        return FVistas.insert({AId.Dispositivo, AId.No}).second;
    }

    void Avisar(TAvisoListagem::TTipo ATipo, const QString &ACaminho, const QString &ADetalhe = QString())
    {
        if (FAvisos)
            FAvisos->push_back({ATipo, ACaminho, ADetalhe});
    }

    // Lists one folder, going down into real subfolders as they come and only queueing links.
    // AAncestrais holds the identities of the folders on the way here, this one included, and each
    // queued link takes a copy for the loop test in Executar.
    void Pasta(const QString &APasta, std::vector<TPastaSistema::TIdentidade> AAncestrais, bool ARaiz)
    {
        std::vector<TPastaSistema::TItem> Itens;
        try {
            Itens = TPastaSistema::Ler(APasta);
        } catch (const EErroArquivo &E) {
            if (ARaiz)
                throw;
            Avisar(TAvisoListagem::TTipo::PastaIlegivel, APasta, E.Mensagem());
            return;
        }
        // Sorted by name (case ignored, then exact) so that every run, and
        // every file system, gives the same order.
        std::sort(Itens.begin(), Itens.end(), [](const TPastaSistema::TItem &A, const TPastaSistema::TItem &B) {
            const int C = A.Nome.compare(B.Nome, Qt::CaseInsensitive);
            return C != 0 ? C < 0 : A.Nome < B.Nome;
        });
        const QString Prefixo = APasta.endsWith(u'/') ? APasta : APasta + u'/';
        for (const TPastaSistema::TItem &Item : std::as_const(Itens)) {
            // A file is stored as its folder and its name, not as a path.
            const auto Caminho = [&] { return Prefixo + Item.Nome; };
            switch (Item.Tipo) {
            case TPastaSistema::TTipo::Pasta:
                if (!FSubpastas)
                    break;
                if (Item.Link) {
                    FLinks.push_back({Caminho(), Item.Id, AAncestrais});
                } else if (Marcar(Item.Id)) {
                    std::vector<TPastaSistema::TIdentidade> Ancestrais = AAncestrais;
                    Ancestrais.push_back(Item.Id);
                    Pasta(Caminho(), std::move(Ancestrais), false);
                } else {
                    // The same folder mounted twice (bind mount).
                    Avisar(TAvisoListagem::TTipo::PastaRepetida, Caminho());
                }
                break;
            case TPastaSistema::TTipo::Outro:
                if (FPadrao.Casa(Item.Nome))
                    Avisar(TAvisoListagem::TTipo::NaoComum, Caminho());
                break;
            case TPastaSistema::TTipo::Arquivo:
            case TPastaSistema::TTipo::Inacessivel:
                // A file whose type cannot be read goes to the list, so that
                // the failure to add it is reported with its reason.
                if (FPadrao.Casa(Item.Nome))
                    FLista.Adicionar(Prefixo, Item.Nome);
                break;
            }
        }
    }

    // Pattern, list and warnings belong to the caller and have to outlive this object.
    const TPadrao &FPadrao;
    const bool FSubpastas;
    TListaArquivos &FLista;
    // May be null; the listing is then the same, without warnings.
    std::vector<TAvisoListagem> *FAvisos;
    // Identities of the folders already entered, as Dispositivo and No. Both are needed, since a
    // number may repeat on another device.
    std::set<std::pair<quint64, quint64>> FVistas;
    std::vector<TLink> FLinks;
};

} // namespace

QString TAvisoListagem::Mensagem() const
{
    const QString C = TNomeBruto::ParaExibir(Caminho);
    switch (Tipo) {
    case TTipo::LacoDeLinks:
        return u"Pasta ignorada (laço de links): "_s + C;
    case TTipo::PastaRepetida:
        return u"Pasta ignorada (já incluída por outro caminho): "_s + C;
    case TTipo::NaoComum:
        return u"Ignorado (não é um arquivo comum): "_s + C;
    case TTipo::PastaIlegivel:
        // Leaves the switch for the return at the end. Detalhe is not part of the text, so a
        // caller that wants the system's reason reads it separately.
        break;
    }
    return u"Pasta ignorada (não foi possível ler): "_s + C;
}

// Both checks are repeated by the overload that does the listing; this one then expands the
// compact list into one full path per file.
QStringList TListagemArquivos::Listar(const QString &APasta, const QString &APadrao, bool ASubpastas,
                                      std::vector<TAvisoListagem> *AAvisos)
{
    const TPadrao Padrao(APadrao);
    const QFileInfo Pasta(APasta);
    if (!Pasta.isDir())
        throw EErroArquivo(u"Pasta não encontrada: \"%1\""_s.arg(APasta));
    TListaArquivos Lista;
    Listar(APasta, APadrao, ASubpastas, Lista, AAvisos);
    return Lista.Caminhos();
}

void TListagemArquivos::Listar(const QString &APasta, const QString &APadrao, bool ASubpastas, TListaArquivos &ALista,
                               std::vector<TAvisoListagem> *AAvisos)
{
    const TPadrao Padrao(APadrao);
    const QFileInfo Pasta(APasta);
    if (!Pasta.isDir())
        throw EErroArquivo(u"Pasta não encontrada: \"%1\""_s.arg(APasta));
    // Emptied only after the checks, so an invalid pattern or a missing folder leaves the old list
    // in place. A root that cannot be read throws later, with the list already empty.
    ALista = {};
    TListagem(Padrao, ASubpastas, ALista, AAvisos).Executar(Pasta.absoluteFilePath());
}

QStringView TListaArquivos::Nome(qsizetype AIndice) const
{
    // Only ends are stored, so a name starts where the one before it ends. For "a.txt" and "bc",
    // FFim holds 5 and 7, and index 1 gives the two characters from 5 on. AIndice must be below
    // size().
    const qsizetype Inicio = AIndice > 0 ? FFim[size_t(AIndice - 1)] : 0;
    return QStringView(FNomes).mid(Inicio, FFim[size_t(AIndice)] - Inicio);
}

QString TListaArquivos::Caminho(qsizetype AIndice) const
{
    const QString &P = Pasta(AIndice);
    const QStringView N = Nome(AIndice);
    QString C;
    C.reserve(P.size() + N.size());
    return C.append(P).append(N);
}

QStringList TListaArquivos::Caminhos() const
{
    QStringList Lista;
    Lista.reserve(size());
    for (qsizetype I = 0; I < size(); ++I)
        Lista << Caminho(I);
    return Lista;
}

void TListaArquivos::Adicionar(const QString &APasta, QStringView ANome)
{
    // A folder that comes again later (after a subfolder) is one more
    // reference to the same shared text.
    if (FPastas.isEmpty() || FPastas.constLast() != APasta)
        FPastas << APasta;
    // FPastaDe and FFim gain one entry each per file and must stay equally long, as one index
    // serves both. Names are joined without a separator, so the end stored after the append is
    // what divides them.
    FPastaDe.push_back(quint32(FPastas.size() - 1));
    FNomes.append(ANome);
    FFim.push_back(FNomes.size());
}

bool TListagemArquivos::Casa(const QString &ANome, const QString &APadrao)
{
    return TPadrao(APadrao).Casa(ANome);
}

// The filter "pdf, .XML;*.pdf" gives "*.pdf" and "*.XML": the first two pieces are completed and
// the third is dropped as a repeat. A piece such as "leia.txt" has a dot inside and stays as
// typed.
QStringList TListagemArquivos::PadroesDoFiltro(const QString &AFiltro, QString *AInvalido)
{
    static const QRegularExpression KSeparadores(u"[;,\\s]+"_s);
    static const QRegularExpression KCuringas(u"[*?\\[]"_s);
    QStringList Padroes;
    const QStringList Pedacos = AFiltro.split(KSeparadores, Qt::SkipEmptyParts);
    for (const QString &Pedaco : Pedacos) {
        QString Padrao = Pedaco;
        // "pdf" and ".pdf" name an extension, never a whole file name.
        if (!Padrao.contains(KCuringas)) {
            if (Padrao.startsWith(u'.'))
                Padrao = u'*' + Padrao;
            else if (!Padrao.contains(u'.'))
                Padrao = u"*."_s + Padrao;
        }
        try {
            // Built only for its check, as the constructor throws on an invalid pattern.
            TPadrao Verificado(Padrao);
        } catch (const EErroArquivo &) {
            if (AInvalido)
                *AInvalido = Pedaco;
            throw;
        }
        // The first spelling stays: "*.pdf" followed by "*.PDF" leaves "*.pdf".
        if (!Padroes.contains(Padrao, Qt::CaseInsensitive))
            Padroes << Padrao;
    }
    return Padroes;
}

QString TListagemArquivos::NormalizarFiltro(const QString &AFiltro)
{
    // Since ";" is also a separator on reading, normalizing the result again changes nothing.
    return PadroesDoFiltro(AFiltro).join(u';');
}
