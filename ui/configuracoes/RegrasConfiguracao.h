#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Rules of the configuration window over plain values, kept apart from the
// widgets so they can be checked on their own.

// The pages of the configuration window; the ordinal is the page's index.
enum class TAbaSelecionada { abGeral = 0, abDestinos, abAgendamento, abPastas, abDocsFiscais, abEmail };

// Text of an integer field, or the default when it is not an integer.
int InteiroOuPadrao(const QString &ATexto, int APadrao);

// Same folder after making both absolute and canonical (when they exist),
// ignoring a trailing separator. Empty paths are never the same folder.
bool MesmaPasta(const QString &A, const QString &B);
// Folder of a file path ("" for an empty path).
QString PastaDoArquivo(const QString &ACaminhoArquivo);

// A folder whose files go into the archive.
struct TPastaOrigem {
    QString Caminho;
    bool Subpastas = false;
};

// What the validation before saving looks at; each page of the window puts
// in what it holds.
struct TDadosValidacao {
    QString Empresa;
    QString PastaTemp;
    QString BancoErp;                 // the ERP database file
    bool AlgumDestinoAtivo = false;
    bool DestinoAtivoSemCaminho = false;
    QStringList PastasDestinosAtivos; // folders of the active folder destinations
    bool AlgumDia = false;
    int Horarios = 0;
    QList<TPastaOrigem> PastasOrigem; // ERP folders of the active groups, fiscal folders
    QStringList DocsInativosComCaminho; // captions of fiscal kinds with a path but not active
};

// Field that receives the focus after a failed check.
enum class TCampoValidacao { Nenhum, Empresa, PastaTemp };

struct TFalhaValidacao {
    bool Ok = true;
    TAbaSelecionada Aba = TAbaSelecionada::abGeral;
    QString Mensagem;
    TCampoValidacao Foco = TCampoValidacao::Nenhum;
};

// The checks in their order; the first failure wins.
TFalhaValidacao ValidarConfiguracao(const TDadosValidacao &ADados);
// What a user is asked to confirm ("Salvar mesmo assim?") before saving, one
// text per finding, in a fixed order; empty when nothing needs a word.
QStringList AvisosConfiguracao(const TDadosValidacao &ADados);
// Every check that fails, in the same order (the headless check of the
// configuration lists them all).
QList<TFalhaValidacao> ProblemasConfiguracao(const TDadosValidacao &ADados);

// Schedule: "07:05" and back. A cell whose hour or minute is not an integer
// gives -1 for that part.
QString TextoHorario(int AHora, int AMinuto);
int HoraDaCelula(const QString &ACelula);
int MinutoDaCelula(const QString &ACelula);

struct TLinhaAgenda {
    int DiaSemana = 0;
    int Hora = 0;
    int Minuto = 0;
    friend bool operator==(const TLinhaAgenda &A, const TLinhaAgenda &B)
    {
        return A.DiaSemana == B.DiaSemana && A.Hora == B.Hora && A.Minuto == B.Minuto;
    }
};
// Every checked weekday (ADias[0] = Sunday) at every time, times in grid
// order, weekdays ascending inside each time. A cell that cannot be read
// gives 22 for the hour and 0 for the minute.
QList<TLinhaAgenda> ProdutoAgenda(const QList<bool> &ADias, const QStringList &AHorarios);

// Destination type list (the kinds table's order): item index <-> stored code.
QString CodigoTipoDestino(int AIndice);
int IndiceTipoDestino(const QString &ACodigo);   // unknown codes give 0

// Enable rule of a destination panel.
struct THabilitacaoDestino {
    bool Tipo = false;
    bool Caminho = false;
    bool Procurar = false;
};
THabilitacaoDestino HabilitacaoDestino(bool AAtivo, int ATipo);

class TRowSet;
class QVariant;
// Puts the value into the current row only when it differs from what the row
// holds (a null and an empty text count as equal), so a save writes only the
// columns the user changed.
void GravarSeDiferente(TRowSet &ASet, const QString &AColuna, const QVariant &AValor);
