/*
 * Turns stored schedule rows into weekday boxes plus a list of times, and turns these back into
 * rows on saving. Loading reads the data module's set and collapses its active rows; saving
 * empties that set, refills it with one row per day and time, and then has the module store it.
 * FHorariosLinha counts the times in use and is the figure to trust, since the grid keeps one
 * blank row when the list is empty. Adding and removing change only the grid until Gravar runs.
 */
#include "ui/configuracoes/PaginaAgendamento.h"

#include "store/DmBackup.h"
#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace C = TVisual;

namespace {
// The table's own header is the header row, so time n (1-based) sits in
// table row n - 1.
QString Celula(const QTableWidget *AGrade, int ALinha, int AColuna)
{
    // A cell that was never filled has no item, so it reads as an empty string.
    const QTableWidgetItem *I = AGrade->item(ALinha, AColuna);
    return I ? I->text() : QString();
}

void DefinirCelula(QTableWidget *AGrade, int ALinha, int AColuna, const QString &ATexto)
{
    auto *I = new QTableWidgetItem(ATexto);
    I->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The table takes ownership of the item and deletes the one it replaces, so callers may
    // overwrite a cell freely.
    AGrade->setItem(ALinha, AColuna, I);
}
} // namespace

TPaginaAgendamento::TPaginaAgendamento(QWidget *AParent) : TPaginaConfiguracao(AParent)
{
    setObjectName(u"tabAgendamento"_s);
    C::Fundo(this, TEstilo::Branco);
    auto *V = new QVBoxLayout(this);
    V->setContentsMargins(20, 12, 20, 12);
    V->setSpacing(8);
    V->addWidget(C::Informacao(u"Marque os dias e adicione os horários. O backup será executado em todos os dias "
                               "e horários marcados."_s, this));

    V->addWidget(C::TituloSecao(u"DIAS DA SEMANA"_s, this));
    auto *LinhaDias = new QHBoxLayout;
    LinhaDias->setSpacing(14);
    const QStringList Nomes{u"chkDom"_s, u"chkSeg"_s, u"chkTer"_s, u"chkQua"_s, u"chkQui"_s, u"chkSex"_s, u"chkSab"_s};
    const QStringList Legendas{u"Domingo"_s, u"Segunda"_s, u"Terça"_s, u"Quarta"_s, u"Quinta"_s, u"Sexta"_s, u"Sábado"_s};
    // The index is the weekday number used in DIA_SEMANA, 0 for Sunday to 6 for Saturday, so the
    // order of both lists above must not change.
    for (int D = 0; D < 7; ++D) {
        FDias[D] = new QCheckBox(Legendas.at(D), this);
        FDias[D]->setObjectName(Nomes.at(D));
        LinhaDias->addWidget(FDias[D]);
    }
    LinhaDias->addStretch();
    V->addLayout(LinhaDias);
    V->addSpacing(8);

    V->addWidget(C::TituloSecao(u"HORÁRIOS"_s, this));
    grdHorarios = new QTableWidget(this);
    grdHorarios->setObjectName(u"grdHorarios"_s);
    grdHorarios->setFixedSize(200, 220);
    V->addWidget(grdHorarios);

    auto *LinhaAdd = new QHBoxLayout;
    LinhaAdd->setSpacing(6);
    LinhaAdd->addWidget(C::Rotulo(u"Adicionar:"_s, this));
    edtHoraNova = new QLineEdit(u"22"_s, this);
    edtHoraNova->setObjectName(u"edtHoraNova"_s);
    edtHoraNova->setMaxLength(2);
    edtHoraNova->setFixedWidth(40);
    edtMinutoNovo = new QLineEdit(u"00"_s, this);
    edtMinutoNovo->setObjectName(u"edtMinutoNovo"_s);
    edtMinutoNovo->setMaxLength(2);
    edtMinutoNovo->setFixedWidth(40);
    btnAddHorario = C::BotaoPrimario(u"+ Add"_s, this);
    btnAddHorario->setObjectName(u"btnAddHorario"_s);
    btnDelHorario = C::BotaoSecundario(u"Remover"_s, this);
    btnDelHorario->setObjectName(u"btnDelHorario"_s);
    LinhaAdd->addWidget(edtHoraNova);
    LinhaAdd->addWidget(new QLabel(u":"_s, this));
    LinhaAdd->addWidget(edtMinutoNovo);
    LinhaAdd->addWidget(btnAddHorario);
    LinhaAdd->addWidget(btnDelHorario);
    LinhaAdd->addStretch();
    V->addLayout(LinhaAdd);
    V->addStretch();

    // Runs after the grid exists and before any time is added, because AcrescentarHorario relies
    // on the two columns set up here.
    ConfigurarGradeHorarios();
    connect(btnAddHorario, &QPushButton::clicked, this, &TPaginaAgendamento::AdicionarHorario);
    connect(btnDelHorario, &QPushButton::clicked, this, &TPaginaAgendamento::RemoverHorario);
}

TPaginaAgendamento::~TPaginaAgendamento() = default;

QString TPaginaAgendamento::Titulo() const
{
    return u"Agendamento"_s;
}

QString TPaginaAgendamento::Subtitulo() const
{
    return u"Defina os dias da semana e horários para execução automática"_s;
}

void TPaginaAgendamento::Carregar()
{
    DmBackup->CarregarAgendamentos();
    Preencher(DmBackup->cdsAgendamentos);
}

void TPaginaAgendamento::Gravar()
{
    // The set must be refilled before the module saves it; the other way round, the previous
    // schedule would be stored.
    Gravar(DmBackup->cdsAgendamentos);
    DmBackup->SalvarAgendamentos();
}

void TPaginaAgendamento::ColetarValidacao(TDadosValidacao &ADados) const
{
    ADados.AlgumDia = AlgumDia();
    ADados.Horarios = HorariosLinha();
}

void TPaginaAgendamento::ConfigurarGradeHorarios()
{
    grdHorarios->setColumnCount(2);
    grdHorarios->setRowCount(1);
    grdHorarios->setHorizontalHeaderLabels({u"Horário"_s, u"ID"_s});
    grdHorarios->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdHorarios->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdHorarios->setSelectionMode(QAbstractItemView::SingleSelection);
    grdHorarios->verticalHeader()->setVisible(false);
    grdHorarios->horizontalHeader()->setFixedHeight(24);
    grdHorarios->horizontalHeader()->setStretchLastSection(false);
    grdHorarios->setColumnWidth(0, 80);
    grdHorarios->setColumnHidden(1, true);
}

// Callers check the range and HorarioExiste first; nothing here rejects a duplicate. The first
// time goes into the blank row already present, and the grid grows only from the second one on.
void TPaginaAgendamento::AcrescentarHorario(int AHora, int AMinuto, const QString &AId)
{
    ++FHorariosLinha;
    if (grdHorarios->rowCount() < FHorariosLinha)
        grdHorarios->setRowCount(FHorariosLinha);
    DefinirCelula(grdHorarios, FHorariosLinha - 1, 0, TextoHorario(AHora, AMinuto));
    DefinirCelula(grdHorarios, FHorariosLinha - 1, 1, AId);
}

void TPaginaAgendamento::Preencher(TRowSet &AAgendamentos)
{
    for (QCheckBox *D : FDias)
        D->setChecked(false);
    // The count goes back to zero before the rows are read, so HorarioExiste below compares only
    // with times added in this pass.
    FHorariosLinha = 0;
    grdHorarios->clearContents();
    grdHorarios->setRowCount(1);
    // Day and time are gathered separately. Active rows for Monday 08:00, Monday 22:00 and Tuesday
    // 08:00 check two boxes and list 08:00 and 22:00; Gravar would then write four rows, adding
    // Tuesday 22:00.
    for (AAgendamentos.First(); !AAgendamentos.Eof(); AAgendamentos.Next()) {
        if (!AAgendamentos.AsFlag(u"ATIVO"_s))
            continue;
        const int Dia = AAgendamentos.AsInteger(u"DIA_SEMANA"_s);
        // Guards the seven-element FDias array; a row with another weekday checks no box, but its
        // time is still listed.
        if (Dia >= 0 && Dia <= 6)
            FDias[Dia]->setChecked(true);
        const int Hora = AAgendamentos.AsInteger(u"HORA"_s);
        const int Minuto = AAgendamentos.AsInteger(u"MINUTO"_s);
        if (!HorarioExiste(Hora, Minuto))
            AcrescentarHorario(Hora, Minuto, AAgendamentos.AsString(u"ID"_s));
    }
}

bool TPaginaAgendamento::HorarioExiste(int AHora, int AMinuto) const
{
    for (int L = 0; L < FHorariosLinha; ++L) {
        const QString C = Celula(grdHorarios, L, 0);
        // Compares the parsed hour and minute rather than the text, so the match does not depend
        // on how the cell is formatted.
        if (HoraDaCelula(C) == AHora && MinutoDaCelula(C) == AMinuto)
            return true;
    }
    return false;
}

void TPaginaAgendamento::AdicionarHorario()
{
    // The fallback of -1 lies outside both ranges, so text that yields no number ends in the same
    // warning as a value such as 24.
    const int Hora = InteiroOuPadrao(edtHoraNova->text(), -1);
    const int Minuto = InteiroOuPadrao(edtMinutoNovo->text(), -1);
    if (Hora < 0 || Hora > 23) {
        TCaixaMensagem::Aviso(u"Hora inválida."_s);
        edtHoraNova->setFocus();
        return;
    }
    if (Minuto < 0 || Minuto > 59) {
        TCaixaMensagem::Aviso(u"Minuto inválido."_s);
        edtMinutoNovo->setFocus();
        return;
    }
    if (HorarioExiste(Hora, Minuto)) {
        TCaixaMensagem::Aviso(u"Este horário já está cadastrado."_s);
        return;
    }
    // A time typed by the user has no stored row behind it, so it gets the ID 0.
    AcrescentarHorario(Hora, Minuto, u"0"_s);
    edtHoraNova->clear();
    edtMinutoNovo->clear();
    edtHoraNova->setFocus();
}

void TPaginaAgendamento::RemoverHorario()
{
    const int R = grdHorarios->currentRow();
    // currentRow is -1 when nothing is current, and it can also be the blank row of an empty list;
    // neither holds a time to remove.
    if (R < 0 || R >= FHorariosLinha || FHorariosLinha == 0)
        return;
    // Moves the later times up one row, keeping their order. With 08:00, 12:00, 22:00 and R = 0,
    // rows 0 and 1 become 12:00 and 22:00, and the leftover row 2 is then cleared and dropped.
    for (int L = R; L + 1 < FHorariosLinha; ++L) {
        for (int Col = 0; Col < 2; ++Col)
            DefinirCelula(grdHorarios, L, Col, Celula(grdHorarios, L + 1, Col));
    }
    // takeItem hands ownership back to the caller, hence the delete.
    for (int Col = 0; Col < 2; ++Col)
        delete grdHorarios->takeItem(FHorariosLinha - 1, Col);
    --FHorariosLinha;
    // The last row stays, now blank, when the only time is removed.
    if (grdHorarios->rowCount() > 1)
        grdHorarios->setRowCount(grdHorarios->rowCount() - 1);
}

QStringList TPaginaAgendamento::Horarios() const
{
    QStringList R;
    for (int L = 0; L < FHorariosLinha; ++L)
        R << Celula(grdHorarios, L, 0);
    return R;
}

QList<bool> TPaginaAgendamento::Dias() const
{
    QList<bool> R;
    for (const QCheckBox *D : FDias)
        R << D->isChecked();
    return R;
}

bool TPaginaAgendamento::AlgumDia() const
{
    return Dias().contains(true);
}

void TPaginaAgendamento::Gravar(TRowSet &AAgendamentos) const
{
    AAgendamentos.EmptyDataSet();
    // With no day checked or no time listed the product has no rows, so the set stays empty.
    // ValidarDados in the window gets both facts through ColetarValidacao.
    for (const TLinhaAgenda &L : ProdutoAgenda(Dias(), Horarios())) {
        AAgendamentos.Append();
        AAgendamentos.SetValor(u"DIA_SEMANA"_s, L.DiaSemana);
        AAgendamentos.SetValor(u"HORA"_s, L.Hora);
        AAgendamentos.SetValor(u"MINUTO"_s, L.Minuto);
        AAgendamentos.SetValor(u"ATIVO"_s, u"S"_s);
        AAgendamentos.Post();
    }
}
