#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class TRowSet;

// Part of the general page: the size check of every run (off switch and
// thresholds) and the address of the outside monitor. Its columns belong to
// the configuration record.
class TSecaoAnomalias : public QWidget
{
    Q_OBJECT
public:
    explicit TSecaoAnomalias(QWidget *AParent = nullptr);

    void Preencher(const TRowSet &AConfig);
    // Only columns whose value changed are touched; the caller saves.
    void Gravar(TRowSet &AConfig) const;

    QCheckBox *chkGeralAnomalias = nullptr;
    QSpinBox *spnGeralAnomaliaGrupo = nullptr;
    QSpinBox *spnGeralAnomaliaTotal = nullptr;
    QLineEdit *edtGeralUrlMonitoramento = nullptr;
};
