/*
 * Rules behind the configuration window, kept as free functions that hold no state between calls.
 * ProblemasConfiguracao collects the failures in a fixed order, ValidarConfiguracao takes the
 * first of them, and AvisosConfiguracao returns separate texts for doubtful settings. The
 * remaining functions compare folders, turn schedule cells into rows, map destination types and
 * write changed columns. The folder checks look at the disk, so their result can change with the
 * same input.
 */
#include "ui/configuracoes/RegrasConfiguracao.h"

#include "engine/destinos/TipoDestino.h"
#include "store/RowSet.h"
#include "ui/configuracoes/TextosPlataforma.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>

using namespace Qt::StringLiterals;

// There is no range check: "-5" gives -5, while "12x" and an empty text give APadrao.
int InteiroOuPadrao(const QString &ATexto, int APadrao)
{
    bool Ok = false;
    const int V = ATexto.trimmed().toInt(&Ok);
    return Ok ? V : APadrao;
}

namespace {
// Makes two spellings of a folder comparable. canonicalFilePath resolves links but returns an
// empty text for a path that does not exist; then the cleaned absolute path is used, with links
// unresolved.
QString FormaCanonica(const QString &ACaminho)
{
    const QFileInfo Info(QDir::cleanPath(ACaminho.trimmed()));
    const QString Canonico = Info.canonicalFilePath();
    QString R = Canonico.isEmpty() ? QDir::cleanPath(Info.absoluteFilePath()) : Canonico;
    // The roots "/" and "C:/" keep their slash, since without it they would no longer name the
    // root.
    while (R.size() > 1 && R.endsWith(u'/') && !R.endsWith(u":/"_s))
        R.chop(1);
    return R;
}
} // namespace

// An empty path equals nothing, not even another empty one, so two unfilled fields are not
// reported as a clash. Letter case counts as CaixaCaminhos says.
bool MesmaPasta(const QString &A, const QString &B)
{
    if (A.trimmed().isEmpty() || B.trimmed().isEmpty())
        return false;
    return FormaCanonica(A).compare(FormaCanonica(B), TTextosPlataforma::CaixaCaminhos()) == 0;
}

// "/dados/erp.fdb" gives "/dados". Empty stays empty, which MesmaPasta then never matches.
QString PastaDoArquivo(const QString &ACaminhoArquivo)
{
    if (ACaminhoArquivo.trimmed().isEmpty())
        return QString();
    return QFileInfo(QDir::cleanPath(ACaminhoArquivo.trimmed())).absolutePath();
}

// Gathers every problem instead of stopping at the first. The order matters: ValidarConfiguracao
// shows only the first one, so the missing fields come before the folder clashes.
QList<TFalhaValidacao> ProblemasConfiguracao(const TDadosValidacao &ADados)
{
    QList<TFalhaValidacao> R;
    const auto Falha = [&R](TAbaSelecionada AAba, const QString &AMensagem, TCampoValidacao AFoco) {
        R << TFalhaValidacao{false, AAba, AMensagem, AFoco};
    };
    if (ADados.Empresa.trimmed().isEmpty())
        Falha(TAbaSelecionada::abGeral, u"Informe o nome da empresa."_s, TCampoValidacao::Empresa);
    if (ADados.PastaTemp.trimmed().isEmpty())
        Falha(TAbaSelecionada::abGeral, u"Informe a pasta temporária de backup."_s, TCampoValidacao::PastaTemp);
    if (!ADados.AlgumDestinoAtivo)
        Falha(TAbaSelecionada::abDestinos, u"Configure ao menos um destino de backup ativo."_s,
              TCampoValidacao::Nenhum);
    if (!ADados.AlgumDia)
        Falha(TAbaSelecionada::abAgendamento, u"Selecione ao menos um dia da semana para o backup."_s,
              TCampoValidacao::Nenhum);
    if (ADados.Horarios <= 0)
        Falha(TAbaSelecionada::abAgendamento, u"Adicione ao menos um horário de backup."_s, TCampoValidacao::Nenhum);
    // The run empties its working folder at the end: it must never be a
    // folder that holds the ERP database or the archives of a destination.
    if (MesmaPasta(ADados.PastaTemp, PastaDoArquivo(ADados.BancoErp)))
        Falha(TAbaSelecionada::abGeral, u"A pasta temporária não pode ser a pasta do banco de dados do ERP."_s,
              TCampoValidacao::PastaTemp);
    for (const QString &P : ADados.PastasDestinosAtivos) {
        if (MesmaPasta(ADados.PastaTemp, P)) {
            Falha(TAbaSelecionada::abGeral, u"A pasta temporária não pode ser a mesma de um destino de backup."_s,
                  TCampoValidacao::PastaTemp);
            // The message does not name the destination, so one is enough.
            break;
        }
    }
    // A folder that goes into the archive with its subfolders must not hold
    // the run's own files: the archive would take in the working files (the
    // journal, the database copy, itself) or every earlier archive.
    for (const TPastaOrigem &O : ADados.PastasOrigem) {
        // With subfolders any depth counts, without them only the very same folder. For the source
        // /dados, a temporary folder /dados/tmp is a problem only when Subpastas is set.
        const auto Dentro = [&O](const QString &ACaminho) {
            return O.Subpastas ? TLumivoUtil::DentroDaPasta(ACaminho, O.Caminho) : MesmaPasta(ACaminho, O.Caminho);
        };
        if (Dentro(ADados.PastaTemp))
            Falha(TAbaSelecionada::abGeral,
                  u"A pasta temporária não pode ficar dentro de uma pasta incluída no backup (%1)."_s.arg(
                      O.Caminho.trimmed()),
                  TCampoValidacao::PastaTemp);
        // No break here: the message names both folders, so each clashing pair gets its own.
        for (const QString &P : ADados.PastasDestinosAtivos) {
            if (Dentro(P))
                Falha(TAbaSelecionada::abDestinos,
                      u"O destino %1 não pode ficar dentro de uma pasta incluída no backup (%2)."_s.arg(
                          P.trimmed(), O.Caminho.trimmed()),
                      TCampoValidacao::Nenhum);
        }
    }
    return R;
}

// A default TFalhaValidacao stands for no problem.
TFalhaValidacao ValidarConfiguracao(const TDadosValidacao &ADados)
{
    const QList<TFalhaValidacao> Problemas = ProblemasConfiguracao(ADados);
    return Problemas.isEmpty() ? TFalhaValidacao{} : Problemas.first();
}

QStringList AvisosConfiguracao(const TDadosValidacao &ADados)
{
    QStringList R;
    if (ADados.DestinoAtivoSemCaminho)
        R << u"Há um destino ativo sem caminho: ele não receberá nenhum backup."_s;
    if (ADados.BancoErp.trimmed().isEmpty())
        R << u"Nenhum banco do ERP configurado: Nenhum backup do banco do ERP será feito."_s;
    for (const TPastaOrigem &O : ADados.PastasOrigem) {
        // Sources without a path are skipped, as there is no folder to name.
        if (!O.Caminho.trimmed().isEmpty() && !QFileInfo(O.Caminho.trimmed()).isDir())
            R << u"A pasta não existe: %1"_s.arg(O.Caminho.trimmed());
    }
    for (const QString &Tipo : ADados.DocsInativosComCaminho)
        R << u"A pasta de %1 está preenchida, mas \"Ativo\" está desmarcado: ela não entra no backup."_s.arg(Tipo);
    return R;
}

// Two digits with leading zeros, so 7 and 5 give "07:05". HoraDaCelula and MinutoDaCelula read by
// position and depend on this width.
QString TextoHorario(int AHora, int AMinuto)
{
    return u"%1:%2"_s.arg(AHora, 2, 10, QChar(u'0')).arg(AMinuto, 2, 10, QChar(u'0'));
}

namespace {
// -1 marks a part that cannot be read.
int ParteInteira(const QString &ATexto)
{
    bool Ok = false;
    const int V = ATexto.toInt(&Ok);
    return Ok ? V : -1;
}
} // namespace

// Takes the first two characters: "07:05" gives 7, but "7:05" yields "7:" and so -1.
int HoraDaCelula(const QString &ACelula)
{
    return ParteInteira(ACelula.mid(0, 2));
}

int MinutoDaCelula(const QString &ACelula)
{
    return ParteInteira(ACelula.mid(3, 2));
}

// One row for each time on each marked day, grouped by time: two times and three marked days give
// six rows. Unreadable parts fall back separately, so "ab:30" becomes 22:30 and "08" becomes
// 08:00. Repeated times give repeated rows.
QList<TLinhaAgenda> ProdutoAgenda(const QList<bool> &ADias, const QStringList &AHorarios)
{
    QList<TLinhaAgenda> R;
    for (const QString &H : AHorarios) {
        int Hora = HoraDaCelula(H);
        int Minuto = MinutoDaCelula(H);
        if (Hora < 0)
            Hora = 22;
        if (Minuto < 0)
            Minuto = 0;
        for (int D = 0; D < 7 && D < ADias.size(); ++D) {
            if (ADias.at(D))
                R.append({D, Hora, Minuto});
        }
    }
    return R;
}

QString CodigoTipoDestino(int AIndice)
{
    const TLinhaTipoDestino *L = TTiposDestino::DoIndice(AIndice);
    return L ? L->Codigo : QString();
}

// A negative result for the code becomes 0, so the caller gets an index of at least 0.
int IndiceTipoDestino(const QString &ACodigo)
{
    return std::max(TTiposDestino::IndiceDoCodigo(ACodigo), 0);
}

// An inactive destination has everything off. An index without a type keeps the path available but
// not the browse button.
THabilitacaoDestino HabilitacaoDestino(bool AAtivo, int ATipo)
{
    const TLinhaTipoDestino *L = TTiposDestino::DoIndice(ATipo);
    return {AAtivo, AAtivo && (!L || L->TemCaminho), AAtivo && L && L->TemProcurar};
}

// Leaves the column alone when the value is the same, so unchanged data does not count as an edit.
void GravarSeDiferente(TRowSet &ASet, const QString &AColuna, const QVariant &AValor)
{
    const QVariant Atual = ASet.Valor(AColuna);
    bool Igual = false;
    if (AValor.typeId() == QMetaType::QString) {
        // A null column equals an empty text, so an untouched empty field does not replace null
        // with "".
        Igual = !Atual.isNull() ? Atual.toString() == AValor.toString() : AValor.toString().isEmpty();
    } else if (AValor.typeId() == QMetaType::Int) {
        bool Ok = false;
        const int V = Atual.toInt(&Ok);
        // Here null differs from 0, so a typed 0 is written.
        Igual = !Atual.isNull() && Ok && V == AValor.toInt();
    } else {
        Igual = Atual == AValor;
    }
    if (!Igual)
        ASet.SetValor(AColuna, AValor);
}
