"""The offline calculations written out in plain Python, as a test oracle.

Line for line the algorithm the module implements, running in the same
interpreter on the same shared generator, so a differential test can compare
verdicts, percentages and the generator state afterwards; the benchmark
(bench/bench_offline.py) times it as its plain-Python baseline. Not product code.
"""

import random

import Quintarra


def Velmora_Simulator(base_unit, initial_balance, goal, max_loss):
    winning_numbers = [8, 11, 17, 20, 27, 30, 31, 34]
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    index = 0
    prog = [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485]
    bet_amount = round((8 * base_unit) * prog[index], 2)
    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        balance = balance - round(bet_amount, 2)
        balance = round(balance, 2)
        result = random.randint(0, 36)
        if result in winning_numbers:
            balance = balance + (36 * base_unit) * prog[index]
            balance = round(balance, 2)
            index = 0
        else:
            index += 1
            if index >= len(prog):
                break
        bet_amount = round((8 * base_unit) * prog[index], 2)
    if balance >= initial_balance + goal:
        return "yes"
    elif balance - bet_amount < initial_balance - max_loss:
        return "no"
    else:
        return None


def Velmora_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked=False):
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for i in range(repetition):
        result += Velmora_Simulator(base_unit, initial_balance, goal, max_loss) == "yes"
    return (result * 100) / repetition


def Velmora_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username):
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    base_units = Quintarra.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(Velmora_Percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage
