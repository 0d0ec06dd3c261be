#pragma once

#include <QWidget>

// The dashboard window: created once, hidden on close, refreshed by Atualizar.
class TFrmDashboard : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmDashboard(QWidget *AParent = nullptr);
    ~TFrmDashboard() override;

    // Reloads every figure and list from the store.
    void Atualizar();

protected:
    void closeEvent(QCloseEvent *AEvento) override;
};
