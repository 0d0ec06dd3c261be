#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"

#include <QList>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TRowSet;

// The schedule page of the configuration window: the weekday boxes and the
// grid of times. The stored schedule is every checked weekday at every time.
class TPaginaAgendamento : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    explicit TPaginaAgendamento(QWidget *AParent = nullptr);
    ~TPaginaAgendamento() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    void Carregar() override;
    void Gravar() override;
    void ColetarValidacao(TDadosValidacao &ADados) const override;

    // Boxes from the active rows' weekdays; each distinct active time once,
    // in the order of its first appearance.
    void Preencher(TRowSet &AAgendamentos);
    // Empties the set and appends the cross product; the caller saves it.
    void Gravar(TRowSet &AAgendamentos) const;

    void AdicionarHorario();   // "+ Add"
    void RemoverHorario();     // "Remover": the selected time
    bool HorarioExiste(int AHora, int AMinuto) const;

    int HorariosLinha() const { return FHorariosLinha; }
    QStringList Horarios() const;   // the times in use, in grid order
    QList<bool> Dias() const;       // Sunday first
    bool AlgumDia() const;

    QCheckBox *Dia(int ADiaSemana) const { return FDias[ADiaSemana]; }
    QTableWidget *grdHorarios = nullptr;
    QLineEdit *edtHoraNova = nullptr;
    QLineEdit *edtMinutoNovo = nullptr;
    QPushButton *btnAddHorario = nullptr;
    QPushButton *btnDelHorario = nullptr;

private:
    void ConfigurarGradeHorarios();
    void AcrescentarHorario(int AHora, int AMinuto, const QString &AId);

    QCheckBox *FDias[7] = {};
    int FHorariosLinha = 0;
};
