# Demo: operating characteristics of a five-dose BOIN design, printed and plotted.
library(Dosewright)
design <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
print(design)
cat("\n")
oc <- simulate_oc(design, true_tox = c(0.05, 0.12, 0.30, 0.45, 0.60), n_sims = 10000,
                  seed = 2026, progress = FALSE)
print(oc)
grDevices::png("demo-oc.png", width = 900, height = 450)
plot(oc)
invisible(grDevices::dev.off())
cat("\nPlot written to demo-oc.png\n")
